// game/lua_tests_internal.hpp
// The test host with its script text, tables, plant worker and limits passed in, so tests run
// scripts from strings on small worlds with a plant worker of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "game/game.hpp"
#include "game/lua_tests.hpp"

namespace game::lua_tests::detail {

struct Setup {
  // The species and moss of the world; read from data/ when not given.
  std::optional<libvirid::params::SpeciesTable> species;
  std::optional<libvirid::moss::MossTable> moss;
  // Starts the game's plant worker; the real one when empty.
  Game::WorkerStart start_worker;
  // The terrain's room in the renderer's mesh buffers: a larger world is refused.
  terrain_capacity::Bytes terrain_room = terrain_capacity::terrain_room();
  // How long the host waits for the plant worker's start messages.
  std::chrono::milliseconds worker_wait{60'000};
  // How long the script may run (its top level and `init` together) before it is stopped with
  // an error.
  std::chrono::milliseconds run_limit{20'000};
  // How much longer the watchdog waits before it ends the program ("the test script NAME ran past
  // 20 s") when the error could not stop the script.
  std::chrono::milliseconds watchdog_grace{2'000};
  // The most memory the interpreter may hold, the host's copies of what the script queues
  // (names, commands, test objects) included.
  std::size_t memory_limit = std::size_t{256} << 20;
};

// run_test on the text `source` of the script `script_name` (the name errors start with, such as
// "tests/flat.lua").
std::expected<std::unique_ptr<Game>, std::string> run_script(std::string_view script_name, std::string_view source,
                                                             render::RenderSender render_tx, float fov,
                                                             bool debug_mode, const Setup& setup);

}  // namespace game::lua_tests::detail
