// game/objects/preview.hpp
// One-frame markers of building: the translucent preview of an object where it would go and the
// cursor cube on each cell of a pending line or beam. Each is a new entity that is drawn in the
// frame that makes it, is never saved and is queued for removal at once. Used on the game thread.
#pragma once

#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>

#include "base/types.hpp"

namespace game {
class Game;
}

namespace game::objects {

// Preview colours: red in bits 0-7, green in 8-15, blue in 16-23.
inline constexpr std::uint32_t kPreviewWhite = 0xffffff;
inline constexpr std::uint32_t kPreviewRed = 0x0000ff;

// The mesh `mesh` at `transform` in the preview material, tinted by `colour`.
void add_preview_mesh(Game& game, const glm::mat4& transform, const std::string& mesh, std::uint32_t colour);

// The cursor cube on voxel v.
void add_cursor(Game& game, const base::types::IVec3& v);

}  // namespace game::objects
