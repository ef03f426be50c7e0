#include "game/material.hpp"

#include <utility>

namespace game::material {

MaterialId MaterialStore::put(Material material) {
  materials_.push_back(std::move(material));
  return MaterialId{materials_.size() - 1};
}

const Material* MaterialStore::get(MaterialId id) const {
  return id.value < materials_.size() ? &materials_[id.value] : nullptr;
}

void add_texture_set(std::vector<TextureSlot>& textures, std::string_view name, std::string_view texture) {
  for (std::string_view suffix : {"_basecolor", "_normal", "_aux"}) {
    textures.push_back(TextureSlot{
        .name = std::string(name).append(suffix),
        .texture = {.path = std::string(texture).append(suffix).append(".png"),
                    .srgb = suffix == "_basecolor",
                    .mipmap = AutoGenerate{}},
    });
  }
}

}  // namespace game::material
