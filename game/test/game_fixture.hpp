// game/test/game_fixture.hpp
// A game on a small world for tests: the render channel's receiving end stands in for the
// renderer, and the plant worker is replaced by the test itself, which holds the worker's ends
// of both channels (it reads the game's commands and sends the worker's messages).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/array3.hpp"
#include "game/game.hpp"

namespace game::test {

using base::terrain_cell::TerrainCell;

// A world of nx × ny × nz cells with soil below `ground` and air above.
inline NewGameInput small_world(int nx = 32, int ny = 32, int nz = 32, int ground = 4) {
  base::Array3<TerrainCell> cells({std::size_t(nx), std::size_t(ny), std::size_t(nz)}, TerrainCell::Air);
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ground && y < ny; ++y)
      for (int z = 0; z < nz; ++z) cells(std::size_t(x), std::size_t(y), std::size_t(z)) = TerrainCell::Soil;
  return {std::move(cells), {nx / 2, ground, nz / 2}};
}

struct GameHarness {
  std::optional<render::RenderReceiver> render_rx;
  std::optional<update_loop::DrawSender> worker_tx;        // the worker's messages to the game
  std::optional<update_loop::CommandReceiver> worker_rx;   // the game's commands to the worker
  libvirid::garden::Garden garden;                          // what the worker was handed
  std::unique_ptr<Game> game;                               // destroyed first

  explicit GameHarness(NewGameInput input = small_world(), bool debug_mode = false,
                       libvirid::params::SpeciesTable species = {}, libvirid::moss::MossTable moss = {})
      : GameHarness(NewGameParts::create(std::move(input), std::move(species), std::move(moss)), "garden",
                    debug_mode) {}

  GameHarness(NewGameParts parts, std::string name, bool debug_mode = false) {
    auto [tx, rx] = base::channel<render::RenderCommand>();
    render_rx.emplace(std::move(rx));
    game = Game::create(std::move(parts), std::move(tx), std::move(name), 60.0f, debug_mode,
                        [this](libvirid::garden::Garden g, update_loop::DrawSender sender,
                               update_loop::CommandReceiver receiver) {
                          garden = std::move(g);
                          worker_tx.emplace(std::move(sender));
                          worker_rx.emplace(std::move(receiver));
                          return update_loop::UpdateLoop{};
                        });
  }

  // Every render command sent so far.
  std::vector<render::RenderCommand> drain() {
    std::vector<render::RenderCommand> out;
    while (auto c = render_rx->try_recv()) out.push_back(std::move(*c));
    return out;
  }

  void deliver(update_loop::DrawData message) { ASSERT_TRUE(worker_tx->send(std::move(message))); }
};

}  // namespace game::test
