/*
 * Holds the out-of-line parts of indirect drawing: emptying and searching a prepared list's
 * records, building the culling box from a pass camera, and grouping a list's material groups into
 * pipeline buckets and ordering them. bucket_groups runs first and leaves each bucket's
 * transparent flag false; the caller sets it before calling sort_buckets.
 */
#include "app/render/indirect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace app::render {

void IndirectRecords::clear() {
  draws.clear();
  instances.clear();
  command_ranges.clear();
}

const CommandRange* IndirectRecords::find(game::material::MaterialId id) const {
  // A linear scan in which the first range with the id wins; the ids of one list are distinct.
  for (const CommandRange& range : command_ranges)
    if (range.material_id == id) return &range;
  return nullptr;
}

CullingBox CullingBox::of(const glm::mat4& culling_projection, const glm::mat4& view) {
  const glm::mat4 inverse = glm::inverse(culling_projection * view);
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Infinite starting bounds let the first corner set both min and max.
  CullingBox box{.min = glm::vec3(inf), .max = glm::vec3(-inf), .usable = {true, true, true}};
  for (float x : {-1.0f, 1.0f})
    for (float y : {-1.0f, 1.0f})
      for (float z : {-1.0f, 1.0f}) {
        const glm::vec4 h = inverse * glm::vec4(x, y, z, 1.0f);
        const glm::vec3 p = glm::vec3(h) / h.w;
        for (int a = 0; a < 3; ++a) {
          // A corner whose w is zero can give 0/0 on an axis; that axis is then marked unusable,
          // and outside() ignores it.
          if (std::isnan(p[a])) box.usable[static_cast<std::size_t>(a)] = false;
          box.min[a] = std::min(box.min[a], p[a]);
          box.max[a] = std::max(box.max[a], p[a]);
        }
      }
  return box;
}

std::vector<Bucket> bucket_groups(std::span<const ResolvedGroup> groups) {
  std::vector<Bucket> buckets;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string_view name = groups[i].material.pipeline;
    // The search covers the buckets made so far, so a later group of an earlier pipeline joins
    // that bucket: pipelines A, B, A give buckets A {0, 2} and B {1}.
    auto found = std::find_if(buckets.begin(), buckets.end(), [&](const Bucket& b) { return b.pipeline == name; });
    if (found == buckets.end()) found = buckets.insert(buckets.end(), Bucket{.pipeline = name, .transparent = false, .groups = {}});
    found->groups.push_back(i);
  }
  return buckets;
}

void sort_buckets(std::vector<Bucket>& buckets) {
  std::stable_sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) {
    // When the kinds differ, a comes first exactly when it is the opaque one.
    if (a.transparent != b.transparent) return !a.transparent;
    return a.pipeline < b.pipeline;
  });
}

}  // namespace app::render
