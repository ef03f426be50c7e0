/*
 * Builds the item table from the fixed block items, soil, and one seed item per plant species and
 * per moss species. Each prototype pairs a key with its hotbar action, its loose-item mesh and a
 * forward-pipeline material. All entries go through one insert helper, so when a key repeats, the
 * entry inserted later wins.
 */
#include "game/items/item_prototype.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "base/terrain_cell.hpp"
#include "base/text_case.hpp"
#include "game/items/block/init_models.hpp"
#include "game/items/building/action.hpp"
#include "game/items/seeds.hpp"

namespace game::items {

namespace {

// Every item material uses the forward pipeline with a single texture set named "t". Only the
// texture differs: "tiles" for blocks, "items" for soil and "seed" for seeds.
material::Material forward_material(std::string_view texture) {
  material::Material m;
  m.pipeline = "forward";
  material::add_texture_set(m.textures, "t", texture);
  return m;
}

}  // namespace

std::unordered_map<std::string, ItemPrototype> build_item_table(const libvirid::params::SpeciesTable& species,
                                                                const libvirid::moss::MossTable& moss_species) {
  using base::terrain_cell::TerrainCell;
  std::unordered_map<std::string, ItemPrototype> items;
  auto insert = [&](ItemPrototype p) {
    // The key is copied before `p` is moved into the map, because moving both in one call could
    // read an already moved-from name.
    std::string key = p.name;
    items.insert_or_assign(std::move(key), std::move(p));
  };

  static constexpr std::array<std::pair<std::string_view, TerrainCell>, 5> kBlocks = {{
      {"concrete", TerrainCell::Concrete},
      {"concrete_box", TerrainCell::ConcreteBox},
      {"red_box", TerrainCell::Color2},
      {"yellow_box", TerrainCell::Color1},
      {"metal", TerrainCell::Metal},
  }};
  // Each block item's key is also the name its building action places, and its mesh is chosen by
  // the cell kind.
  for (const auto& [key, cell] : kBlocks)
    insert({std::string(key), std::make_shared<building::BuildingAction>(std::string(key)),
            block::init_models::item_mesh_name(cell), forward_material("tiles")});
  insert({"soil", std::make_shared<building::BuildingAction>("soil"), "items/Bag_Cube.002", forward_material("items")});

  // Plant species are inserted after the fixed items, and moss species last. So a species named
  // "Soil" lower-cases to "soil" and replaces the soil item, and a moss species replaces a plant
  // species with the same lower-cased name.
  species.for_each([&](std::uint64_t index, const libvirid::params::Params& params) {
    std::string key = base::text_case::to_lower(params.name);
    auto action = std::make_shared<seeds::SeedAction>(key, libvirid::plant::species::SpeciesIndex{index});
    insert({std::move(key), std::move(action), "small_test_cube", forward_material("seed")});
  });
  moss_species.for_each([&](std::uint64_t index, const libvirid::moss::Params& params) {
    std::string key = base::text_case::to_lower(params.name);
    auto action = std::make_shared<seeds::MossSeedAction>(key, libvirid::plant::species::SpeciesIndex{index});
    insert({std::move(key), std::move(action), "small_test_cube", forward_material("seed")});
  });
  return items;
}

}  // namespace game::items
