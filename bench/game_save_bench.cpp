// Saving and loading a whole game: a 128³ world, a garden of 100 plants grown for a day and
// 1,000 entities. The save step (copies of the game's records, both files encoded, written and
// synced, the folder swapped into place) beside a plain write and sync of the same bytes into
// two files; loading the save into a game's parts beside a plain read of its two files.
// Runs in a fresh working folder under the temporary directory that sees data/ through a link.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/random.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/items/item.hpp"
#include "game/physics.hpp"
#include "libvirid/terrain.hpp"
#include "libvirid/utility.hpp"

namespace {

namespace fs = std::filesystem;

// Moves into a folder of its own for the saves; data/ stays reachable.
struct Workspace {
  fs::path folder;
  Workspace() {
    const fs::path home = fs::current_path();
    folder = fs::temp_directory_path() / ("garden-save-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_directory_symlink(home / "data", folder / "data");
    fs::current_path(folder);
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

game::NewGameInput big_world() {
  using base::terrain_cell::TerrainCell;
  base::Array3<TerrainCell> cells({128, 128, 128}, TerrainCell::Air);
  for (std::size_t x = 0; x < 128; ++x)
    for (std::size_t z = 0; z < 128; ++z)
      for (std::size_t y = 0; y < 20 + (x * z) % 11; ++y) cells(x, y, z) = TerrainCell::Soil;
  return {std::move(cells), {64, 40, 64}};
}

struct BenchGame {
  Workspace workspace;
  std::optional<game::render::RenderReceiver> render_rx;
  std::optional<game::update_loop::DrawSender> worker_tx;
  std::optional<game::update_loop::CommandReceiver> worker_rx;
  libvirid::garden::Garden garden;
  std::unique_ptr<game::Game> running;

  BenchGame() {
    base::random::seed_thread(7);
    game::NewGameParts p = game::NewGameParts::create(big_world(), libvirid::utility::read_species(),
                                                      libvirid::utility::read_moss_species());
    // 100 plants, sown over the ground and grown for a day.
    const std::size_t species = p.species.size();
    for (int i = 0; i < 100; ++i)
      p.garden.new_plants.emplace_back(libvirid::plant::species::SpeciesIndex{static_cast<std::uint64_t>(i) % species},
                                       base::types::Vec3(4.0f + 3.2f * float(i % 10), 10.0f, 4.0f + 3.2f * float(i / 10)));
    const auto shape = p.terrain_data.material.shape();
    libvirid::terrain::Terrain t(p.terrain_data.material, base::Array3<float>(shape, 0.6f),
                                 base::Array3<float>(shape, 0.0f));
    (void)p.garden.step(t);
    // 1,000 loose items.
    game::material::Material m{"forward", {}, 0, {}};
    const auto id = game::components::get_material_id(p.materials, m);
    for (int i = 0; i < 1000; ++i) {
      glm::mat4 at(1.0f);
      at[3] = glm::vec4(0.3f * float(i % 40), 8.0f, 0.3f * float(i / 40), 1.0f);
      game::physics::Physics body;
      body.shape = game::physics::shape::Box{glm::vec3(0.1f)};
      p.world.spawn(game::components::Base{"soil", at}, game::components::MeshRender{id, {}, "items/Bag_Cube.002", true},
                    game::items::Item{"soil", 0}, std::move(body));
    }
    auto [tx, rx] = base::channel<game::render::RenderCommand>();
    render_rx.emplace(std::move(rx));
    running = game::Game::create(std::move(p), std::move(tx), "bench", 60.0f, false,
                        [this](libvirid::garden::Garden g, game::update_loop::DrawSender sender,
                               game::update_loop::CommandReceiver receiver) {
                          garden = std::move(g);
                          worker_tx.emplace(std::move(sender));
                          worker_rx.emplace(std::move(receiver));
                          return game::update_loop::UpdateLoop{};
                        });
    while (render_rx->try_recv()) {
    }
    if (!game::detail::write_game_save(*running, garden)) std::abort();
  }
};

BenchGame& bench_game() {
  static BenchGame g;
  return g;
}

// One read of the whole file into a string of its size.
std::string read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::string bytes(fs::file_size(path), '\0');
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

void write_and_sync(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
}

void SaveGame(benchmark::State& state) {
  BenchGame& bench = bench_game();
  for (auto _ : state) {
    state.PauseTiming();
    libvirid::garden::Garden copy = bench.garden;  // the worker's copy, made on its own thread
    state.ResumeTiming();
    auto written = game::detail::write_game_save(*bench.running, std::move(copy));
    if (!written) state.SkipWithError(written.error().c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size("saves/bench/resources.cbor") +
                                                fs::file_size("saves/bench/data"));
}
BENCHMARK(SaveGame)->Unit(benchmark::kMillisecond)->UseRealTime();

void SavePlainWriteAndSync(benchmark::State& state) {
  (void)bench_game();
  const std::string resources = read_file("saves/bench/resources.cbor");
  const std::string rows = read_file("saves/bench/data");
  fs::create_directories("plain");
  for (auto _ : state) {
    write_and_sync("plain/resources.cbor", resources);
    write_and_sync("plain/data", rows);
    const int dir = ::open("plain", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
  }
  state.counters["bytes"] = static_cast<double>(resources.size() + rows.size());
}
BENCHMARK(SavePlainWriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadGame(benchmark::State& state) {
  (void)bench_game();
  for (auto _ : state) {
    auto parts = game::load_game_parts("bench");
    if (!parts) state.SkipWithError(parts.error().c_str());
    benchmark::DoNotOptimize(parts);
  }
}
BENCHMARK(LoadGame)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadPlainRead(benchmark::State& state) {
  (void)bench_game();
  for (auto _ : state) {
    std::string resources = read_file("saves/bench/resources.cbor");
    std::string rows = read_file("saves/bench/data");
    benchmark::DoNotOptimize(resources);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(LoadPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
