// Saving a game: the plant worker hands over a copy of its garden, then both files of the save
// are written into a work folder and swapped into the save's place in one step.
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/save_load/saveload/entity_rows.hpp"
#include "game/save_load/saveload/save_data.hpp"

namespace game {

namespace {

spdlog::logger& log() { return base::log::get("game"); }

// Why a save fails once the worker's stop was asked.
constexpr const char* kGameEnding = "the game is ending and its plant worker was stopped";

}  // namespace

namespace detail {

std::expected<void, std::string> write_game_save(Game& game, libvirid::garden::Garden garden) {
  namespace saveload = save_load::saveload;
  auto paths = save_load::SaveFileHandles::new_paths(game.name);
  if (!paths) return std::unexpected(paths.error());
  auto saved = saved_rows(game.world, game.resources.materials, game.cache.player, garden, game.terrain_data);
  if (!saved) return std::unexpected(saved.error());
  // The game's world goes into the record for the writing and comes back afterwards, on every
  // path: a copy would cost as much memory again as the world takes, and its page faults.
  saveload::Resources resources{std::move(game.terrain_data),
                                std::move(saved->materials),
                                game.current_day,
                                game.current_frame,
                                game.current_day_frame,
                                game.cache.player,
                                std::move(garden),
                                game.dead_leaves,
                                game.cache.species,
                                game.cache.moss_species};
  struct GiveBack {
    Game& game;
    saveload::Resources& resources;
    ~GiveBack() { game.terrain_data = std::move(resources.terrain_data); }
  } give_back{game, resources};
  // What the load would refuse is not written: the previous save stays.
  if (auto fault = resources.check_for_writing()) return std::unexpected("the resources: " + *fault);
  const std::string& rows = saved->rows;
  const std::filesystem::path folder = paths->resources.parent_path();
  auto written = save_load::replace_save_folder(
      folder,
      [&](save_load::SaveFileHandles& files) {
        return saveload::write_save_files(files, folder, resources, rows, game.save_fault);
      },
      game.save_fault);
  if (written)
    log().debug("Save File Serialization OK");
  else
    log().debug("Save File Serialization Error: {}", written.error());
  return written;
}

void take_save_garden(Game& game, libvirid::garden::Garden garden) {
  if (!game.save_pending) {
    // The answer to a save that stopped waiting for it: that save was already reported failed.
    log().warn("A garden copy arrived after its save gave up waiting; it is not written");
    return;
  }
  auto written = write_game_save(game, std::move(garden));
  game.save_error = written ? std::nullopt : std::optional<std::string>(written.error());
  game.save_pending = false;
}

}  // namespace detail

bool Game::save() {
  save_pending = true;
  save_error.reset();
  // A worker that was stopped (the program is ending) answers nothing more, and a request would
  // end it: nothing is sent. One that ended on a stop asked after this check fails the send.
  if (worker.stopping() || !update_tx.send(update_loop::Command{update_loop::Command::Save{}})) {
    save_pending = false;
    save_error = worker.stopping() ? kGameEnding : "the plant worker is gone";
  } else {
    const auto deadline = std::chrono::steady_clock::now() + save_wait;
    // A worker stopped meanwhile answers nothing more: no use waiting.
    do {
      handle_data_rx();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (save_pending && !worker.stopping() && std::chrono::steady_clock::now() < deadline);
    if (save_pending) {
      save_pending = false;
      save_error = worker.stopping() ? kGameEnding
                                     : fmt::format("the plant worker did not hand over the garden within {:g} s",
                                                   std::chrono::duration<double>(save_wait).count());
    }
  }
  last_save = std::chrono::steady_clock::now();
  // The outcome replaces the previous save's on the screen, whatever started either save: a
  // failure's reason would otherwise stay beside the later "Game saved".
  terminal.erase_text(0, 1, save_notice);
  if (!save_error) {
    save_notice = "Game saved";
    terminal.add_text(0, 1, save_notice, tui::TextEffect::Instant, 0.0f, tui::Lifetime::fixed(300));
    return true;
  }
  log().error("Game not saved: {}", *save_error);
  save_notice = tui::wrap("Game not saved: " + *save_error, tui::kHudColumns);
  terminal.add_text(0, 1, save_notice, tui::TextEffect::Instant, 0.0f, tui::Lifetime::fixed(600));
  return false;
}

}  // namespace game
