/*
 * Finds a material's id by a linear scan of the store, skipping ids that hold no material, and
 * stores the material only when no stored one equals it.
 */
#include "game/components.hpp"

#include <utility>

namespace game::components {

material::MaterialId get_material_id(material::MaterialStore& store, material::Material material) {
  for (std::size_t i = 0; i < store.size(); ++i) {
    const material::MaterialId id{i};
    const material::Material* stored = store.get(id);
    if (stored != nullptr && *stored == material) return id;
  }
  return store.put(std::move(material));
}

}  // namespace game::components
