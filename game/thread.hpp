// game/thread.hpp
// The game thread owns the running game, or none, and is the only thread that touches it. The
// main thread sends it commands over an unbounded channel; the thread takes them strictly in
// arrival order, each to completion before the next. `GameThread` is the main thread's handle:
// it spawns the thread and owns the sending end; dropping it stops the thread and waits for it.
#pragma once

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "base/array3.hpp"
#include "base/channel.hpp"
#include "base/terrain_cell.hpp"
#include "game/player_input.hpp"
#include "game/render.hpp"

namespace game::thread {

// The game thread's answer to a Load or Save that asked for one, sent once the command is done,
// so that the shell can tell the player what became of a game.
struct Answer {
  std::optional<std::string> error;  // none: loaded, or saved (or there was no game to save)
};
using AnswerSender = base::Sender<Answer>;
using AnswerReceiver = base::Receiver<Answer>;

struct Command {
  // One game frame; with no game, one empty frame data for the renderer.
  struct Frame {
    player_input::PlayerInput input;
  };
  // Lets the game take in the plant worker's results (while the menu is shown).
  struct Idle {};
  // Generates a world and starts a game on it.
  struct NewGame {
    std::string name;
  };
  // Starts a game on a converted world.
  struct NewGameFromVox {
    std::string name;
    base::Array3<base::terrain_cell::TerrainCell> terrain;
  };
  // Runs the named Lua test script and keeps the game it builds.
  struct RunTest {
    std::string name;
  };
  // Loads the named save and starts a game from it; a save that cannot be loaded keeps the
  // running game, or none. The outcome goes to `answer` when there is one.
  struct Load {
    std::string name;
    std::optional<AnswerSender> answer = std::nullopt;
  };
  // Stored into the running game, and kept for every game started later.
  struct UpdateSettings {
    float fov = 0.0f;
    bool debug_mode = false;
  };
  // Saves the running game, if any; with `clear_when_saved`, then drops it and sends one empty
  // frame data as Clear does, but only when it was saved: a game that could not be saved stays.
  // The outcome goes to `answer` when there is one.
  struct Save {
    bool clear_when_saved = false;
    std::optional<AnswerSender> answer = std::nullopt;
  };
  // Drops the game and sends one empty frame data.
  struct Clear {};
  // Drops the game and ends the thread.
  struct Quit {};

  using Value = std::variant<Frame, Idle, NewGame, NewGameFromVox, RunTest, Load, UpdateSettings, Save, Clear, Quit>;
  Value value;
};

using CommandSender = base::Sender<Command>;
using CommandReceiver = base::Receiver<Command>;

// The thread's loop: runs until Quit or until every sender of `commands` is gone. `fov` and
// `debug_mode` are the settings the games it builds start with until an UpdateSettings replaces
// them.
void run(CommandReceiver commands, render::RenderSender render_tx, float fov, bool debug_mode);

class GameThread {
 public:
  // Spawns the game thread with the settings' fov and debug mode.
  GameThread(render::RenderSender render_tx, float fov, bool debug_mode);
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;
  // Sends Quit and waits for the thread to end.
  ~GameThread();

  void new_game(std::string name) const;
  void load(std::string name) const;
  void update_settings(float fov, bool debug_mode) const;
  void save() const;
  void clear() const;

  // For the commands the shell sends directly (Frame, Idle, NewGameFromVox, RunTest).
  const CommandSender& sender() const { return sender_; }

 private:
  GameThread(std::pair<CommandSender, CommandReceiver> channel, render::RenderSender render_tx, float fov,
             bool debug_mode);

  CommandSender sender_;
  std::thread join_handle_;
};

}  // namespace game::thread
