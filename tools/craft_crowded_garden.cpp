// tools/craft_crowded_garden.cpp
// Rewrites the garden of a save as a crafted crowded one, for measuring how the program meets a
// garden whose day takes minutes: `spots` voxels in a row above the middle of the world, each
// holding `per_spot` stems of plant species `species` in one tree of fan-out `fan_out` (a rhizome
// node under its base), each stem with `leaves` leaves (at most the species' leaves per node:
// axemint, species 1 of a new game, has 2). Run from the working folder that holds saves/:
//   craft_crowded_garden NAME [spots 100] [per_spot 1000] [fan_out 64] [leaves 2] [species 1]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "game/save_load/save_files.hpp"
#include "game/save_load/saveload/save_data.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NAME [spots] [per_spot] [fan_out] [leaves] [species]\n", argv[0]);
    return 1;
  }
  const std::string name = argv[1];
  const int spots = argc > 2 ? std::atoi(argv[2]) : 100;
  const int per_spot = argc > 3 ? std::atoi(argv[3]) : 1000;
  const std::size_t fan_out = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64;
  const int leaves = argc > 5 ? std::atoi(argv[5]) : 2;
  const std::uint64_t species_index = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1;
  namespace saveload = game::save_load::saveload;
  auto paths = game::save_load::SaveFileHandles::new_paths(name);
  if (!paths) return std::fprintf(stderr, "%s\n", paths.error().c_str()), 1;
  auto data = saveload::SaveData::load_from_file(*paths);
  if (!data) return std::fprintf(stderr, "%s\n", data.error().c_str()), 1;
  auto& garden = data->resources.garden;
  auto* species = garden.species.get(species_index);
  if (!species) return std::fprintf(stderr, "no plant species %llu\n", static_cast<unsigned long long>(species_index)), 1;
  using libvirid::forest::on_node;
  using libvirid::forest::on_rhizome;
  using libvirid::plant::stem::StemIndex;
  const auto size = garden.size;
  for (int s = 0; s < spots; ++s) {
    // The centre of voxel (size.x / 2 + s % 10, size.y - 8, size.z / 2 + s / 10), in units.
    const glm::vec3 c((static_cast<float>(size.x / 2 + s % 10) + 0.5f) * 0.32f,
                      (static_cast<float>(size.y - 8) + 0.5f) * 0.32f,
                      (static_cast<float>(size.z / 2 + s / 10) + 0.5f) * 0.32f);
    const auto rhizome = species->rhizomes.insert(
        on_rhizome<libvirid::plant::rhizome::RhizomeIndex>(libvirid::plant::rhizome::RhizomeIndex::null()),
        libvirid::plant::rhizome::Rhizome{c - glm::vec3(0, 0.1f, 0), 0.0f});
    std::vector<StemIndex> stems;
    std::vector<std::size_t> children;
    for (int i = 0; i < per_spot; ++i) {
      libvirid::plant::stem::Stem stem;
      stem.transform = glm::translate(glm::mat4(1.0f), c + glm::vec3(0.001f * static_cast<float>(i % 7), 0.0f, 0.0f));
      stem.length = 0.05f;
      stem.radius = 0.01f;
      std::size_t parent = 0;
      if (i > 0) {
        while (children[parent] >= fan_out) ++parent;
        ++children[parent];
      }
      const StemIndex key = i == 0 ? species->stems.insert(on_rhizome<StemIndex>(rhizome), stem)
                                   : species->stems.insert(on_node(stems[parent]), stem);
      stems.push_back(key);
      children.push_back(0);
      for (int l = 0; l < leaves; ++l) {
        libvirid::plant::leaf::Leaf leaf;
        leaf.parent = key;
        leaf.transform = stem.transform;
        leaf.health = 1.0f;
        leaf.alive = true;
        species->leaves.push_back(leaf);
      }
    }
  }
  const std::filesystem::path folder = paths->resources.parent_path();
  auto ok = game::save_load::replace_save_folder(folder, [&](game::save_load::SaveFileHandles& files) {
    return saveload::write_save_files(files, folder, data->resources, data->data);
  });
  if (!ok) return std::fprintf(stderr, "%s\n", ok.error().c_str()), 1;
  std::printf("%s: %d stems, %zu leaves\n", name.c_str(), spots * per_spot, species->leaves.size());
  return 0;
}
