// The two files of a save. The entity rows text of 10,000 entities (Base, MeshRender and
// Physics each) written and read, beside nlohmann-json dumping and parsing a JSON document of
// the same data (the document built beforehand, parsed into its tree only). The resources file
// of a 128³ world with a garden of 100 sown plants, encoded into a file, beside one plain write
// of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "game/save_load/saveload/entity_rows.hpp"
#include "game/save_load/saveload/resources.hpp"
#include "libvirid/utility.hpp"

namespace {

namespace saveload = game::save_load::saveload;
using game::ecs::EntityStore;

// Number of entities that make_world spawns; the rows benchmarks and their JSON peers all run over
// this same set.
constexpr int kEntities = 10000;

// Gives each entity Base, MeshRender and Physics, with values that vary by index so rows are not
// identical. For example, i = 4 gives translation (1.0, 10.504, -0.5), material 4 and no mesh
// name.
EntityStore make_world() {
  EntityStore store;
  for (int i = 0; i < kEntities; ++i) {
    const float f = static_cast<float>(i);
    glm::mat4 t(1.0f);
    // Column 3 of a glm matrix is its translation, because glm stores matrices column by column.
    t[3] = glm::vec4(f * 0.25f, 10.5f + f * 0.001f, -f * 0.125f, 1.0f);
    // Odd indices carry the mesh name "cube.glb" and even ones leave it empty, so half the rows
    // hold the optional field.
    store.spawn(game::components::Base{"block " + std::to_string(i), t},
                game::components::MeshRender{{static_cast<std::uint64_t>(i % 7)}, {0.5f, f, 0.0f, 1.0f},
                                             i % 2 ? std::optional<std::string>("cube.glb") : std::nullopt, true},
                game::physics::Physics{game::physics::shape::Box{{0.5f, 0.5f, 0.5f}}, {0.0f, -f * 0.01f, 0.0f},
                                       {0.0f, 0.0f, 0.0f}, 0.1f, false, true});
  }
  return store;
}

// Writes a vector as a JSON object with keys x, y and z.
nlohmann::json vec(const glm::vec3& v) { return {{"x", v.x}, {"y", v.y}, {"z", v.z}}; }

// Builds the peer document: one object per entity, keyed by the decimal string of its to_bits(),
// holding the same three components.
nlohmann::json make_json(const EntityStore& store) {
  nlohmann::json doc = nlohmann::json::object();
  store.each<const game::components::Base, const game::components::MeshRender, const game::physics::Physics>(
      [&](game::ecs::Entity e, const auto& base, const auto& mesh, const auto& physics) {
        nlohmann::json transform = nlohmann::json::array();
        // Flattens the transform column by column into 16 numbers.
        for (int c = 0; c < 4; ++c)
          for (int r = 0; r < 4; ++r) transform.push_back(base.transform[c][r]);
        nlohmann::json entity;
        entity["Base"] = {{"name", base.name}, {"transform", transform}};
        // A missing mesh name becomes JSON null.
        entity["MeshRender"] = {{"material", mesh.material.value},
                                {"aux", mesh.aux},
                                {"mesh_name", mesh.mesh_name ? nlohmann::json(*mesh.mesh_name) : nlohmann::json()},
                                {"enabled", mesh.enabled}};
        // make_world gives every body a Box, so std::get finds that alternative here.
        entity["Physics"] = {{"shape", {{"Box", vec(std::get<game::physics::shape::Box>(physics.shape).half_extents)}}},
                             {"velocity", vec(physics.velocity)},
                             {"acceleration", vec(physics.acceleration)},
                             {"damping", physics.damping},
                             {"use_stairs", physics.use_stairs},
                             {"sleep", physics.sleep}};
        doc[std::to_string(e.to_bits())] = std::move(entity);
      });
  return doc;
}

// Times serialize_world only. The store is const, so each iteration yields the same length, and
// the last length times the iteration count gives the bytes processed.
void RowsWrite(benchmark::State& state) {
  const EntityStore store = make_world();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = saveload::serialize_world(store);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(RowsWrite)->Unit(benchmark::kMillisecond);

void RowsWriteJsonPeer(benchmark::State& state) {
  const nlohmann::json doc = make_json(make_world());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // dump(4) pretty-prints with four-space indentation.
    std::string text = doc.dump(4);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(RowsWriteJsonPeer)->Unit(benchmark::kMillisecond);

void RowsRead(benchmark::State& state) {
  // The text is produced once outside the loop, so the loop times parsing alone.
  const std::string text = saveload::serialize_world(make_world());
  for (auto _ : state) {
    auto world = saveload::deserialize_world(text);
    if (!world) state.SkipWithError(world.error().to_string().c_str());
    benchmark::DoNotOptimize(world);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(RowsRead)->Unit(benchmark::kMillisecond);

void RowsReadJsonPeer(benchmark::State& state) {
  const std::string text = make_json(make_world()).dump(4);
  for (auto _ : state) {
    // Parses into nlohmann's tree only; nothing is turned back into an EntityStore.
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(RowsReadJsonPeer)->Unit(benchmark::kMillisecond);

const saveload::Resources& big_resources() {
  // Built once, on the first call, through a function-local static. Both resources benchmarks
  // share it, which keeps the world setup outside their loops.
  static const saveload::Resources r = [] {
    saveload::Resources res;
    const base::Array3<base::terrain_cell::TerrainCell>::Shape shape{128, 128, 128};
    res.terrain_data.material = base::Array3<base::terrain_cell::TerrainCell>(shape, base::terrain_cell::TerrainCell::Air);
    for (std::size_t x = 0; x < 128; ++x)
      for (std::size_t z = 0; z < 128; ++z)
        for (std::size_t y = 0; y < 20 + (x * z) % 11; ++y)
          res.terrain_data.material(x, y, z) = y < 16 ? base::terrain_cell::TerrainCell::Concrete
                                                      : base::terrain_cell::TerrainCell::Soil;
    res.terrain_data.moisture = base::Array3<float>(shape, 0.25f);
    // Constructed after the material grid is filled, and from that grid.
    res.terrain_data.water2 = game::water2::Water2(res.terrain_data.material);
    // These paths are relative to the working directory. Species and moss are stored only when
    // their files were read successfully.
    auto species = libvirid::utility::read_species_file("libvirid/test/fixtures/species.ron");
    auto moss = libvirid::utility::read_moss_file("libvirid/test/fixtures/moss.ron");
    if (species) res.species.put(*species);
    if (moss) res.moss_species.put(*moss);
    res.garden = libvirid::garden::Garden::create(res.species, res.moss_species, {128, 128, 128});
    // Sows 100 plants of species index 0 at height 30, with x running from 0 to 99 and z cycling
    // from 0 to 9.
    for (int i = 0; i < 100; ++i)
      res.garden.new_plants.emplace_back(libvirid::plant::species::SpeciesIndex{0},
                                         base::types::Vec3(static_cast<float>(i), 30.0f, static_cast<float>(i % 10)));
    res.player = game::ecs::Entity(1, 0);
    return res;
  }();
  return r;
}

// The one temporary path that both resources benchmarks overwrite.
std::filesystem::path bench_file() { return std::filesystem::temp_directory_path() / "save_bench_resources.cbor"; }

void ResourcesEncodeToFile(benchmark::State& state) {
  const saveload::Resources& r = big_resources();
  const auto path = bench_file();
  for (auto _ : state) {
    // O_TRUNC makes each iteration write a fresh file instead of adding to the last one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (auto ok = saveload::write_resources(fd, path, r); !ok) state.SkipWithError(ok.error().c_str());
    ::close(fd);
  }
  // Uses the size of the file left by the last iteration for the bytes processed.
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path) * state.iterations()));
}
BENCHMARK(ResourcesEncodeToFile)->Unit(benchmark::kMillisecond);

void ResourcesPlainWritePeer(benchmark::State& state) {
  // The resources are encoded to CBOR once, outside the loop, so the loop times only open, one
  // write and close.
  const std::vector<std::uint8_t> bytes = base::cbor::to_bytes(big_resources());
  const auto path = bench_file();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A single write call; any count other than the full length is reported as an error.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("short write");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(ResourcesPlainWritePeer)->Unit(benchmark::kMillisecond);

}  // namespace
