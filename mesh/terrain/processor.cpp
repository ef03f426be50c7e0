#include "mesh/terrain/processor.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/parallel_for.h>

namespace mesh::terrain {

namespace {

// Recomputes the box row by row into `meshes`. The walk follows the map's key order, so one
// search per row places every insert and erase.
void recalculate_rows(const TerrainProcessor& processor, VoxelMeshes& meshes, const CellGrid& cells, Voxel min,
                      Voxel max) {
  for (int x = min.x; x < max.x; ++x)
    for (int y = min.y; y < max.y; ++y) {
      auto it = meshes.lower_bound({x, y, min.z});
      for (int z = min.z; z < max.z; ++z) {
        const Voxel v{x, y, z};
        const bool stored = it != meshes.end() && it->first == v;
        std::optional<DefaultGeometry> mesh = processor.do_voxel(cells, v);
        if (mesh && (!mesh->vertices.empty() || !mesh->indices.empty())) {
          if (stored) {
            it->second = std::move(*mesh);
            ++it;
          } else {
            meshes.emplace_hint(it, v, std::move(*mesh));
          }
        } else if (stored) {
          it = meshes.erase(it);
        }
      }
    }
}

// Boxes of at least this many voxels are recomputed in parallel slabs along x.
constexpr std::int64_t kParallelVoxels = 1 << 15;

}  // namespace

void TerrainProcessor::recalculate(VoxelMeshes& meshes, const CellGrid& cells, Voxel min, Voxel max) const {
  if (min.x >= max.x || min.y >= max.y || min.z >= max.z) return;
  const std::int64_t volume = std::int64_t{max.x - min.x} * (max.y - min.y) * (max.z - min.z);
  if (volume < kParallelVoxels || max.x - min.x < 2) {
    recalculate_rows(*this, meshes, cells, min, max);
    return;
  }
  // Each slab of one x fills a map of its own on the thread pool; do_voxel only reads, so the
  // result is the same on any number of threads. The box's old entries go, the slabs' nodes
  // move in.
  std::vector<VoxelMeshes> slabs(static_cast<std::size_t>(max.x - min.x));
  tbb::parallel_for(min.x, max.x, [&](int x) {
    recalculate_rows(*this, slabs[static_cast<std::size_t>(x - min.x)], cells, {x, min.y, min.z}, {x + 1, max.y, max.z});
  });
  for (int x = min.x; x < max.x; ++x)
    for (int y = min.y; y < max.y; ++y)
      meshes.erase(meshes.lower_bound({x, y, min.z}), meshes.lower_bound({x, y, max.z}));
  for (VoxelMeshes& slab : slabs) meshes.merge(slab);
}

DefaultGeometry TerrainMeshGenerator::merge(Voxel min, Voxel max) const {
  DefaultGeometry merged;
  if (meshes.empty() || min.x >= max.x || min.y >= max.y || min.z >= max.z) return merged;
  // The stored meshes of the box in order. A search lands on the first entry at or after its
  // key, so rows and slabs without entries (the air above the ground) are passed over in one
  // step, and each row's entries beyond the box are left with one search for the next row.
  std::vector<const DefaultGeometry*> found;
  std::size_t vertices = 0, indices = 0;
  for (int x = min.x; x < max.x; ++x) {
    auto it = meshes.lower_bound({x, min.y, min.z});
    if (it == meshes.end()) break;
    // The next slab with entries; x + 1 cannot overflow below max.x.
    if (it->first.x > x) {
      x = it->first.x - 1;
      continue;
    }
    while (it != meshes.end() && it->first.x == x && it->first.y < max.y) {
      const Voxel& v = it->first;
      if (v.z < min.z) {
        it = meshes.lower_bound({x, v.y, min.z});
      } else if (v.z >= max.z) {
        // v.y < max.y, so v.y + 1 does not overflow.
        it = meshes.lower_bound({x, v.y + 1, min.z});
      } else {
        found.push_back(&it->second);
        vertices += it->second.vertices.size();
        indices += it->second.indices.size();
        ++it;
      }
    }
  }
  // Counted first, so that the merged lists are allocated once.
  merged.vertices.reserve(vertices);
  merged.indices.reserve(indices);
  for (const DefaultGeometry* m : found) append(merged, *m);
  return merged;
}

namespace {

// One coordinate's share of the variation hash.
std::uint32_t scramble(std::int32_t v) {
  // Right shifts of the signed value propagate the sign; products wrap on unsigned integers.
  const auto sar = [](std::uint32_t a, int n) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> n); };
  std::uint32_t a = static_cast<std::uint32_t>(v) * 1025u;
  a ^= sar(a, 6);
  a *= 9u;
  a ^= sar(a, 11);
  a *= 32769u;
  return a;
}

}  // namespace

float voxel_variation(Voxel v) {
  const auto h = static_cast<std::int32_t>(scramble(v.x) ^ scramble(v.y) ^ scramble(v.z));
  // Wrapping absolute value: the smallest i32 stays negative.
  const auto m = h < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(h)) : h;
  return std::fmod(static_cast<float>(m), 64000.0f) / 64000.0f;
}

void add_faces_from_mask(DefaultGeometry& mesh, std::uint32_t mask, Voxel v, std::uint32_t color, glm::vec4 rect) {
  struct Face {
    glm::vec3 normal;
    std::array<glm::ivec3, 4> corners;  // offsets from the voxel's lower corner
    std::array<glm::ivec2, 4> uv;       // 0 is the rectangle's lower edge, 1 its upper one
  };
  static constexpr std::array<Face, 6> kFaces = {{
      {{-1, 0, 0}, {{{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}},
      {{1, 0, 0}, {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}},
      {{0, -1, 0}, {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
      {{0, 1, 0}, {{{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
      {{0, 0, -1}, {{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
      {{0, 0, 1}, {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}},
  }};
  for (std::size_t bit = 0; bit < kFaces.size(); ++bit) {
    if ((mask >> bit & 1u) == 0) continue;
    const Face& face = kFaces[bit];
    const std::uint32_t b = index_base(mesh);
    mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b + 2, b + 3, b});
    for (std::size_t k = 0; k < 4; ++k) {
      const glm::ivec3 p = v + face.corners[k];
      vertex::DefaultVertex out;
      out.position = {static_cast<float>(p.x) * kVoxel, static_cast<float>(p.y) * kVoxel,
                      static_cast<float>(p.z) * kVoxel};
      out.normal = face.normal;
      out.uv = {face.uv[k].x != 0 ? rect.x + rect.z : rect.x, face.uv[k].y != 0 ? rect.y + rect.w : rect.y};
      out.color = color;
      out.extra = color;
      mesh.vertices.push_back(out);
    }
  }
}

}  // namespace mesh::terrain
