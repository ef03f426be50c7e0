// game/thread_internal.hpp
// The game thread's loop with its world generator passed in, so tests run it on small worlds.
#pragma once

#include <functional>

#include "game/new_game.hpp"
#include "game/thread.hpp"

namespace game::thread::detail {

// Makes the world of a NewGame command (the generator in the program).
using GenerateWorld = std::function<NewGameInput()>;

// run() with the world generator and the game construction's worker start given.
void run(CommandReceiver commands, render::RenderSender render_tx, float fov, bool debug_mode,
         const GenerateWorld& generate);

}  // namespace game::thread::detail
