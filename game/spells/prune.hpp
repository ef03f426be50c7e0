// game/spells/prune.hpp
// The two spells that cut plants through the plant worker. The prune spell cuts the stem segment
// the player looks at, with all that grows from it, once the use binding has been held on it for
// a time that grows with the stem's thickness; the whack spell, held on the ground, cuts every
// thin stem near that spot once every 32 frames. Both show their progress as a sector of a disc,
// and keep it in a component of the player entity that saves leave out. Used on the game thread.
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "game/player_input.hpp"
#include "game/world_picking.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/plant/stem.hpp"

namespace game {
class Game;
}

namespace game::spells {

// The stem being pruned, the frames left before the cut and the frames the whole cut takes.
struct PruneProgress {
  libvirid::plant::species::SpeciesIndex species;
  libvirid::plant::stem::StemIndex stem;
  std::uint32_t remaining = 0;
  std::uint32_t total = 0;
};

// Where the current whack started and the frames left before it cuts.
struct TrimmerProgress {
  glm::vec3 position{0.0f};
  std::uint32_t countdown = 0;
};

// Frames of the whack's countdown; stems thinner than kWhackRadius are cut.
inline constexpr std::uint32_t kWhackFrames = 30;
inline constexpr float kWhackRadius = 0.01f;

// The frames a cut of a stem of `radius` takes: radius × 300 (truncated, saturating) plus 10.
std::uint32_t prune_frames(float radius);

// One frame of the prune spell; returns the latch unchanged.
bool prune_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset);

// One frame of the whack spell; returns the latch unchanged.
bool trimmer_use(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit, bool use_reset);

// Draws, for this frame only, a flat disc of `radius` in the local x-z plane of `transform`, or
// the sector of it from angle 0 to 2π × `fraction`.
void add_preview_circle(Game& game, const glm::mat4& transform, float radius, float fraction);

}  // namespace game::spells
