#include "game/data_files.hpp"

#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "game/objects/placeable.hpp"
#include "game/physics/shape.hpp"
#include "game/render.hpp"
#include "libvirid/utility.hpp"
#include "mesh/gltf.hpp"
#include "mesh/model_file.hpp"
#include "mesh/obj.hpp"
#include "mesh/plant_models.hpp"
#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"

namespace game::data_files {

namespace {

// A model file's own error, which names the file.
std::expected<void, std::string> read_model(const std::filesystem::path& file, bool gltf) {
  const auto models = gltf ? mesh::detail::read_gltf(file) : mesh::load_obj(file);
  if (!models) return std::unexpected(models.error().text());
  return {};
}

}  // namespace

std::expected<void, std::string> check() {
  // The plant species and the moss: every file of their folders.
  auto species = libvirid::utility::read_species_folder("data/species");
  if (!species) return std::unexpected(std::move(species.error()));
  if (auto moss = libvirid::utility::read_moss_folder("data/moss"); !moss)
    return std::unexpected(std::move(moss.error()));

  // The shapes: every file of the folder reads, and each placeable object finds its own.
  auto shapes = physics::shape::ShapeStore::load_strictly(physics::shape::kShapeFolder);
  if (!shapes) return std::unexpected(std::move(shapes.error()));
  for (const objects::ObjectKind& kind : objects::kObjectKinds) {
    if (shapes->find(kind.shape)) continue;
    const std::filesystem::path file =
        std::filesystem::path(physics::shape::kShapeFolder) / fmt::format("{}.ron", kind.shape);
    return std::unexpected(fmt::format("{} is missing: it holds the shape of the {}", file.string(), kind.name));
  }

  // The models the renderer loads for every game, and the terrain's tiles.
  for (const render::ModelFile& model : render::kGameModels) {
    auto file = mesh::model_path(fmt::format("{}{}", model.name, model.gltf ? ".glb" : ".obj"));
    if (!file) return std::unexpected(file.error().text());
    if (auto read = read_model(*file, model.gltf); !read) return read;
  }
  for (const std::string_view file : {mesh::terrain::soil::kModelFile, mesh::terrain::walkway::kTileFile,
                                      mesh::terrain::walkway::kSupportFile, mesh::terrain::beams::kModelFile}) {
    if (auto read = read_model(file, true); !read) return read;
  }

  // Each species' leaf and flower models.
  std::expected<void, std::string> result;
  species->for_each([&](auto, const libvirid::params::Params& params) {
    if (!result) return;
    if (auto models = mesh::detail::read_plant_local_geometry(params.geometry.path); !models)
      result = std::unexpected(fmt::format("{} (the models of the species {})", models.error().text(), params.name));
  });
  return result;
}

}  // namespace game::data_files
