/*
 * Builds an object's fixed collision boxes from its named shape in the game's shape store, keeping
 * only Box parts and folding each part's translation and rotation into one matrix.
 */
#include "game/physics/static_collider.hpp"

#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "base/fatal.hpp"
#include "base/rotor.hpp"
#include "game/game.hpp"

namespace game::physics::static_collider {

StaticCollider StaticCollider::new_from_name(const Game& game, std::string_view name) {
  const auto found = game.resources.shapes.find(name);
  if (!found) base::fatal("Shape " + std::string(name) + " not found");
  StaticCollider collider;
  for (const auto& part : found->second->shapes) {
    const auto* box = std::get_if<shape::Box>(&part.shape);
    if (box == nullptr) continue;
    // The rotation is applied first and the translation second, so each box turns about its part's
    // origin before it is moved into place.
    const glm::mat4 transform = glm::translate(glm::mat4(1.0f), part.transform.first) *
                                base::types::rotor_matrix(part.transform.second);
    collider.shapes.push_back({transform, box->half_extents * 0.5f});
  }
  return collider;
}

}  // namespace game::physics::static_collider
