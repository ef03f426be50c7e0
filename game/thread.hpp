// game/thread.hpp
// The game thread owns the running game, or none, and is the only thread that touches it. The
// main thread sends it commands over an unbounded channel; the thread takes them strictly in
// arrival order, each to completion before the next. `GameThread` is the main thread's handle:
// it spawns the thread and owns the sending end; dropping it stops the thread and waits for it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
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
#include "libvirid/day_stop.hpp"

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
    bool close = false;  // a close's save, announced by Signals::close_sent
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

// What the shell tells the game thread ahead of its queue, so that closing the window or ending
// the program does not wait behind the frames queued before it (a slow game frame, or a plant
// day that starves the game of the processor, lets hundreds pile up). Shared by the handle and
// the thread; every call may come from any thread.
class Signals {
 public:
  // A close's Save is about to be sent: until the thread takes it, the Frame and Idle commands
  // queued before it are skipped (the player has left; a failed save brings the game back).
  void close_sent() { closes_.fetch_add(1, std::memory_order_acq_rel); }
  // The thread took a close's Save.
  void close_taken() { closes_.fetch_sub(1, std::memory_order_acq_rel); }
  // The program ends: from now on Frame and Idle commands are skipped, and the running game's
  // plant worker is stopped at once, amid its day if it is in one (a save waiting for it fails
  // then), so that Quit is reached within moments.
  void quit() {
    quitting_.store(true, std::memory_order_release);
    const std::lock_guard lock(mutex_);
    if (day_stop_) day_stop_->request();
  }
  // Whether queued frames are to be skipped.
  bool skip_frames() const {
    return quitting_.load(std::memory_order_acquire) || closes_.load(std::memory_order_acquire) > 0;
  }
  // The thread names the running game's worker stop here (none without a game).
  void set_day_stop(std::shared_ptr<libvirid::garden::DayStop> stop) {
    const std::lock_guard lock(mutex_);
    day_stop_ = std::move(stop);
    if (day_stop_ && quitting_.load(std::memory_order_acquire)) day_stop_->request();
  }

 private:
  std::atomic<int> closes_{0};
  std::atomic<bool> quitting_{false};
  std::mutex mutex_;
  std::shared_ptr<libvirid::garden::DayStop> day_stop_;
};

// The thread's loop: runs until Quit or until every sender of `commands` is gone. `fov` and
// `debug_mode` are the settings the games it builds start with until an UpdateSettings replaces
// them. `signals` is what the shell tells it past the queue.
void run(CommandReceiver commands, render::RenderSender render_tx, float fov, bool debug_mode,
         std::shared_ptr<Signals> signals);

class GameThread {
 public:
  // Spawns the game thread with the settings' fov and debug mode.
  GameThread(render::RenderSender render_tx, float fov, bool debug_mode);
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;
  // Signals the end (the running game's plant day stops at once, queued frames are skipped),
  // sends Quit and waits for the thread to end.
  ~GameThread();

  void new_game(std::string name) const;
  void load(std::string name) const;
  void update_settings(float fov, bool debug_mode) const;
  void save() const;
  void clear() const;

  // For the commands the shell sends directly (Frame, Idle, NewGameFromVox, RunTest).
  const CommandSender& sender() const { return sender_; }
  // For what the shell tells the thread past its queue (a close).
  const std::shared_ptr<Signals>& signals() const { return signals_; }

 private:
  GameThread(std::pair<CommandSender, CommandReceiver> channel, render::RenderSender render_tx, float fov,
             bool debug_mode);

  CommandSender sender_;
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  std::thread join_handle_;
};

}  // namespace game::thread
