#include "game/material.hpp"

#include <utility>

namespace game::material {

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
