// game/objects/preview.hpp
// One-frame markers: the translucent preview of an object or pipe where it would go, the cursor
// cube on each cell of a pending line or beam, and the HUD's highlight of what the player looks
// at. Each is a new entity in the preview material that is drawn in the frame that makes it, is
// never saved and is queued for removal at once. Used on the game thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <glm/mat4x4.hpp>

#include "base/types.hpp"
#include "game/ecs.hpp"

namespace game {
class Game;
}

namespace game::objects {

// Preview colours: red in bits 0-7, green in 8-15, blue in 16-23.
inline constexpr std::uint32_t kPreviewWhite = 0xffffff;
inline constexpr std::uint32_t kPreviewRed = 0x0000ff;

// A one-frame marker at `transform` drawing `mesh` (none: the caller uploads a mesh for the
// returned entity) with the material parameters `aux`.
ecs::Entity add_marker(Game& game, const glm::mat4& transform, std::optional<std::string> mesh,
                       const std::array<float, 4>& aux = {1.0f, 1.0f, 1.0f, 1.0f});

// A half-transparent marker tinted by `colour`: where an object or pipe would go.
ecs::Entity add_preview_mesh(Game& game, const glm::mat4& transform, std::optional<std::string> mesh,
                             std::uint32_t colour);

// The cursor cube on voxel v.
void add_cursor(Game& game, const base::types::IVec3& v);

}  // namespace game::objects
