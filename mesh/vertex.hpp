// mesh/vertex.hpp
// The two vertex formats of the program's meshes. Their in-memory layout is the byte layout the
// renderer copies into its GPU vertex buffers and binds to its pipelines, so a change here is a
// change of the shaders' vertex inputs. Plain values, free to copy between threads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace mesh::vertex {

static_assert(std::endian::native == std::endian::little,
              "four-byte vertex attributes are stored as little-endian u32 values");

// Packs four bytes into the u32 form of a unorm8x4 attribute: the shader reads r, g, b, a as
// (v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24) / 255.
constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

inline constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// The vertex of every 3-D mesh: array stride 56, one per-vertex buffer, shader locations 0 to 5.
struct DefaultVertex {
  glm::vec3 position{0.0f};  // float32x3 at 0, location 0; model or world units
  glm::vec3 normal{0.0f};    // float32x3 at 12, location 1
  glm::vec2 uv{0.0f};        // float32x2 at 24, location 2
  std::uint32_t color = 0;   // unorm8x4 at 32, location 3; RGBA bytes (see rgba)
  std::uint32_t extra = 0;   // unorm8x4 at 36, location 4; meaning chosen by the builder
  glm::vec4 tangent{0.0f};   // float32x4 at 40, location 5; xyz and handedness w, 0 until the tangent pass
};

// The vertex of the character-cell text interface: array stride 20, shader locations 0 to 2.
struct MenuVertex {
  glm::vec2 position{0.0f};  // float32x2 at 0, location 0
  std::uint32_t color = 0;   // unorm8x4 at 8, location 1; RGBA bytes (see rgba)
  glm::vec2 uv{0.0f};        // float32x2 at 12, location 2
};

static_assert(sizeof(DefaultVertex) == 56 && alignof(DefaultVertex) == 4);
static_assert(std::is_standard_layout_v<DefaultVertex> && std::is_trivially_copyable_v<DefaultVertex>);
static_assert(offsetof(DefaultVertex, position) == 0);
static_assert(offsetof(DefaultVertex, normal) == 12);
static_assert(offsetof(DefaultVertex, uv) == 24);
static_assert(offsetof(DefaultVertex, color) == 32);
static_assert(offsetof(DefaultVertex, extra) == 36);
static_assert(offsetof(DefaultVertex, tangent) == 40);

static_assert(sizeof(MenuVertex) == 20 && alignof(MenuVertex) == 4);
static_assert(std::is_standard_layout_v<MenuVertex> && std::is_trivially_copyable_v<MenuVertex>);
static_assert(offsetof(MenuVertex, position) == 0);
static_assert(offsetof(MenuVertex, color) == 8);
static_assert(offsetof(MenuVertex, uv) == 12);

}  // namespace mesh::vertex
