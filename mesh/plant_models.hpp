// mesh/plant_models.hpp
// The leaf and flower models of a plant species, loaded from the model source its parameters
// name (a GLB file, or an OBJ file) as lists of variations: a full-detail mesh with an optional
// low-detail companion. Nothing is cached; the plant worker's per-species tasks and the game
// thread may load at the same time.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "mesh/model_file.hpp"

namespace mesh {

// One variation: the full-detail mesh, then its low-detail version when the model has one.
using Variation = std::vector<DefaultGeometry>;
// Variations by index; a fallen leaf keeps the index of its variation.
using VariationList = std::vector<Variation>;

// A species' plant-part models.
struct PlantLocalGeometry {
  VariationList leaf;
  VariationList flower;
  VariationList flower_growing;  // a flower while it grows
};

// The variations named `name` followed by 0, 1, 2, ... (leaf0, leaf1, ...), each with the mesh
// of that name followed by "_low" when present, up to the first missing number. Copies.
VariationList get_variations(const ModelMeshes& models, std::string_view name);

// The plant-part models of the model source `path` of a species: when `path` ends in ".glb",
// the GLB file data/models/<path> with the parts leaf, flower and flower_growing; otherwise the
// OBJ file data/models/<path>.obj whose objects o0_m0, o1_m1, ... (with _low companions) are
// the leaves. Missing parts give empty lists. A refused path, or a model file that is missing,
// unreadable or malformed, stops the program through base::fatal with a message naming it.
PlantLocalGeometry load_plant_local_geometry(std::string_view path);

// The file that load_plant_local_geometry reads for `path`, or why the path is refused.
std::expected<std::filesystem::path, ModelError> plant_model_file(std::string_view path);

namespace detail {

// load_plant_local_geometry with every failure returned instead of fatal.
std::expected<PlantLocalGeometry, ModelError> read_plant_local_geometry(std::string_view path);

}  // namespace detail
}  // namespace mesh
