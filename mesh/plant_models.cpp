/*
 * Loads a species' leaf and flower meshes and groups them into variations. plant_model_file picks
 * the file from the path's extension and checks it, read_plant_local_geometry loads it with the
 * GLB or OBJ reader and collects the variations by name, and load_plant_local_geometry turns any
 * returned error into a fatal stop.
 */
#include "mesh/plant_models.hpp"

#include <string>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "mesh/gltf.hpp"
#include "mesh/obj.hpp"

namespace mesh {
namespace {

// Collects variations whose full-detail name for index i is key(i), up to the first missing one.
template <class KeyOf>
VariationList collect_variations(const ModelMeshes& models, KeyOf key_of) {
  // Numbers must run without gaps from 0: with leaf0, leaf1 and leaf3 present, two variations are
  // returned. Meshes are copied out of the map; a low-detail mesh is named after the full one with
  // "_low" appended.
  VariationList list;
  for (std::int32_t i = 0;; ++i) {
    const std::string key = key_of(i);
    const auto full = models.find(key);
    if (full == models.end()) return list;
    Variation variation{full->second};
    if (const auto low = models.find(fmt::format("{}_low", key)); low != models.end()) variation.push_back(low->second);
    list.push_back(std::move(variation));
  }
}

}  // namespace

VariationList get_variations(const ModelMeshes& models, std::string_view name) {
  return collect_variations(models, [&](std::int32_t i) { return fmt::format("{}{}", name, i); });
}

std::expected<std::filesystem::path, ModelError> plant_model_file(std::string_view path) {
  // An OBJ source is named without extension, so ".obj" is appended before the path check; a GLB
  // path is checked as given.
  return path.ends_with(".glb") ? model_path(path) : model_path(fmt::format("{}.obj", path));
}

namespace detail {

std::expected<PlantLocalGeometry, ModelError> read_plant_local_geometry(std::string_view path) {
  const auto file = plant_model_file(path);
  if (!file) return std::unexpected(file.error());
  if (path.ends_with(".glb")) {
    const auto models = read_gltf(*file);
    if (!models) return std::unexpected(models.error());
    return PlantLocalGeometry{
        .leaf = get_variations(*models, "leaf"),
        .flower = get_variations(*models, "flower"),
        .flower_growing = get_variations(*models, "flower_growing"),
    };
  }
  // An OBJ source yields only leaves; flower lists stay empty.
  const auto models = load_obj(*file);
  if (!models) return std::unexpected(models.error());
  // OBJ leaves are the objects o0_m0, o1_m1, ...: the same index twice.
  return PlantLocalGeometry{
      .leaf = collect_variations(*models,
                                 [](std::int32_t i) { return fmt::format("o{}_m{}", i, i); }),
      .flower = {},
      .flower_growing = {},
  };
}

}  // namespace detail

PlantLocalGeometry load_plant_local_geometry(std::string_view path) {
  auto models = detail::read_plant_local_geometry(path);
  if (!models) base::fatal(fmt::format("plant-part models: {}", models.error().text()));
  return std::move(*models);
}

}  // namespace mesh
