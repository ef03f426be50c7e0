// game/thread_internal.hpp
// The game thread's loop with its world generator passed in, so tests run it on small worlds.
#pragma once

#include <functional>

#include "game/new_game.hpp"
#include "game/terrain_capacity.hpp"
#include "game/thread.hpp"

namespace game::thread::detail {

// Makes the world of a NewGame command (the generator in the program).
using GenerateWorld = std::function<NewGameInput()>;

// run() with the world generator given, and the terrain's room in the renderer's mesh buffers:
// a world whose terrain needs more is not started, and the games started keep it for builds.
void run(CommandReceiver commands, render::RenderSender render_tx, float fov, bool debug_mode,
         const GenerateWorld& generate, const terrain_capacity::Bytes& terrain_room = terrain_capacity::terrain_room());

}  // namespace game::thread::detail
