// app/render/indirect.hpp
// Indirect instanced drawing of the scene. Every drawable object of a frame is one instance of
// one mesh in the mesh manager's shared buffers. Preparing a list of material groups culls each
// object against the pass camera, picks its level of detail and writes one indexed indirect
// draw record and one instance record per surviving object, plus the range of records of each
// material; drawing then issues one (multi-)draw per material group, opaque pipelines first.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "app/render/mesh_manager.hpp"
#include "base/camera.hpp"
#include "game/material.hpp"

namespace app::render {

// One drawable object of a frame: its instance record and the mesh it draws.
struct ResolvedObject {
  struct Instance {
    glm::mat4 transform{1.0f};  // the object's placement; its fourth column moves the mesh's bounds
    glm::vec4 aux{0.0f};
  };
  Instance instance;
  mesh_manager::GeometryId mesh = 0;
};
static_assert(sizeof(ResolvedObject::Instance) == 80);

// One material's objects of a frame. The material ids of one list are distinct.
struct ResolvedGroup {
  game::material::Material material;  // its `pipeline` names the pipeline that draws it
  std::vector<ResolvedObject> objects;
  game::material::MaterialId material_id;
};

// The WebGPU indexed indirect draw record.
struct DrawIndexedIndirect {
  std::uint32_t index_count = 0;
  std::uint32_t instance_count = 1;
  std::uint32_t first_index = 0;
  std::int32_t base_vertex = 0;
  std::uint32_t first_instance = 0;
  bool operator==(const DrawIndexedIndirect&) const = default;
};
static_assert(sizeof(DrawIndexedIndirect) == 20);

// The draw records [first, end) of one material.
struct CommandRange {
  game::material::MaterialId material_id;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool operator==(const CommandRange&) const = default;
};

// The records of one prepared list. Kept between calls so that its vectors keep their capacity.
struct IndirectRecords {
  std::vector<DrawIndexedIndirect> draws;
  std::vector<ResolvedObject::Instance> instances;  // instance k belongs to draw k
  std::vector<CommandRange> command_ranges;         // only groups with at least one draw, in list order

  void clear();
  // The range of `id`, when its group produced a draw.
  const CommandRange* find(game::material::MaterialId id) const;
};

// The box around the eight world points whose normalised device coordinates are (+-1, +-1, +-1)
// under culling_projection * view. An axis on which a corner is not a number never culls.
struct CullingBox {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
  std::array<bool, 3> usable{};

  static CullingBox of(const glm::mat4& culling_projection, const glm::mat4& view);
  // Whether the box [lo, hi] lies wholly beyond one side of the culling box.
  bool outside(const glm::vec3& lo, const glm::vec3& hi) const;
};

// The level of `entry` that an object placed by `transform` draws in a pass, or none when the
// object is culled, too far for every level, or its mesh has no level. The bounds move with the
// transform's translation only; the distance is measured from `eye` to the nearest point of the
// moved bounds, plus `distance_offset`, and the first level whose max_distance is strictly
// greater serves. A mesh without bounds is never culled and draws its first level.
const mesh_manager::LodRange* choose_level(const mesh_manager::MeshEntry& entry, const glm::mat4& transform,
                                           const CullingBox& culling, const glm::vec3& eye, float distance_offset);

// The draw record of `level` at position `position` (which is also its first instance).
DrawIndexedIndirect draw_record(const mesh_manager::LodRange& level, std::uint32_t position);

inline bool CullingBox::outside(const glm::vec3& lo, const glm::vec3& hi) const {
  for (int a = 0; a < 3; ++a)
    if (usable[static_cast<std::size_t>(a)] && (max[a] < lo[a] || min[a] > hi[a])) return true;
  return false;
}

inline const mesh_manager::LodRange* choose_level(const mesh_manager::MeshEntry& entry, const glm::mat4& transform,
                                           const CullingBox& culling, const glm::vec3& eye, float distance_offset) {
  if (entry.lods.empty()) return nullptr;
  if (!entry.bounds) return &entry.lods.front();
  const glm::vec3 translation(transform[3]);
  const glm::vec3 lo = entry.bounds->min + translation;
  const glm::vec3 hi = entry.bounds->max + translation;
  if (culling.outside(lo, hi)) return nullptr;
  const float distance = glm::length(eye - glm::clamp(eye, lo, hi)) + distance_offset;
  for (const mesh_manager::LodRange& level : entry.lods)
    if (level.max_distance > distance) return &level;
  return nullptr;
}

inline DrawIndexedIndirect draw_record(const mesh_manager::LodRange& level, std::uint32_t position) {
  const auto base_vertex = level.vertex_range
                               ? static_cast<std::int32_t>(level.vertex_range->start / mesh_manager::kVertexAlignment)
                               : 0;
  return DrawIndexedIndirect{
      .index_count = static_cast<std::uint32_t>((level.index_range.end - level.index_range.start) / 4),
      .instance_count = 1,
      .first_index = static_cast<std::uint32_t>(level.index_range.start / 4),
      .base_vertex = base_vertex,
      .first_instance = position,
  };
}

// Looks up the mesh entry of an id; null for a mesh that no longer exists.
template <class F>
concept MeshLookup = requires(const F& f, mesh_manager::GeometryId id) {
  { f(id) } -> std::convertible_to<const mesh_manager::MeshEntry*>;
};

// Fills `out` (cleared first) for one pass. Objects whose mesh has vanished, that are culled or
// beyond every level, or whose level has fewer than 4 index bytes, are skipped. All groups share
// one counter of records.
template <MeshLookup Lookup>
void prepare_records(const glm::vec3& eye, const base::camera::Camera& camera, std::span<const ResolvedGroup> groups,
                     float distance_offset, const Lookup& lookup, IndirectRecords& out) {
  out.clear();
  const CullingBox culling = CullingBox::of(camera.finite_projection, camera.view);
  for (const ResolvedGroup& group : groups) {
    const auto start = static_cast<std::uint32_t>(out.draws.size());
    for (const ResolvedObject& object : group.objects) {
      const mesh_manager::MeshEntry* entry = lookup(object.mesh);
      if (entry == nullptr) continue;
      const mesh_manager::LodRange* level = choose_level(*entry, object.instance.transform, culling, eye,
                                                         distance_offset);
      if (level == nullptr || level->index_range.end - level->index_range.start < 4) continue;
      out.draws.push_back(draw_record(*level, static_cast<std::uint32_t>(out.draws.size())));
      out.instances.push_back(object.instance);
    }
    const auto end = static_cast<std::uint32_t>(out.draws.size());
    if (end > start) out.command_ranges.push_back({group.material_id, start, end});
  }
}

// The voxelize pass's form: every object whose mesh has a level draws its first level, with no
// culling, no distance and no check of the index length. Groups without objects are passed over.
template <MeshLookup Lookup>
void prepare_records_voxelize(std::span<const ResolvedGroup> groups, const Lookup& lookup, IndirectRecords& out) {
  out.clear();
  for (const ResolvedGroup& group : groups) {
    const auto start = static_cast<std::uint32_t>(out.draws.size());
    for (const ResolvedObject& object : group.objects) {
      const mesh_manager::MeshEntry* entry = lookup(object.mesh);
      if (entry == nullptr || entry->lods.empty()) continue;
      out.draws.push_back(draw_record(entry->lods.front(), static_cast<std::uint32_t>(out.draws.size())));
      out.instances.push_back(object.instance);
    }
    const auto end = static_cast<std::uint32_t>(out.draws.size());
    if (end > start) out.command_ranges.push_back({group.material_id, start, end});
  }
}

// A pipeline's groups of one list, in list order.
struct Bucket {
  std::string_view pipeline;
  bool transparent = false;         // set by the caller from the pipeline before sorting
  std::vector<std::size_t> groups;  // indices into the list
};

// Buckets the groups by pipeline name in order of first appearance, each keeping list order.
std::vector<Bucket> bucket_groups(std::span<const ResolvedGroup> groups);

// Stable: buckets of opaque pipelines first, and within each kind the byte-wise smaller name
// first (a prefix before the longer name).
void sort_buckets(std::vector<Bucket>& buckets);

}  // namespace app::render
