// game/thread_internal.hpp
// The game thread's loop with its world generator passed in, so tests run it on small worlds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "game/game.hpp"
#include "game/new_game.hpp"
#include "game/terrain_capacity.hpp"
#include "game/thread.hpp"

namespace game::thread::detail {

// Makes the world of a NewGame command (the generator in the program).
using GenerateWorld = std::function<NewGameInput()>;

// What tests change in the games the thread starts (new, converted and loaded ones).
struct GameHooks {
  Game::WorkerStart start_worker;                      // the plant worker; the real one when empty
  std::optional<std::chrono::milliseconds> save_wait;  // how long their saves wait; their own when empty
};

// run() with the world generator given, and the terrain's room in the renderer's mesh buffers:
// a world whose terrain needs more is not started, and the games started keep it for builds.
void run(CommandReceiver commands, render::RenderSender render_tx, float fov, bool debug_mode,
         const GenerateWorld& generate, const terrain_capacity::Bytes& terrain_room = terrain_capacity::terrain_room(),
         std::shared_ptr<Signals> signals = std::make_shared<Signals>(), const GameHooks& hooks = {});

}  // namespace game::thread::detail
