// game/plant_picking.hpp
// The pickable plant parts of the whole garden as a self-contained snapshot: every stem segment
// above a plant's base and every flower, with a coarse grid of cells that lists the parts
// reaching into each. Built by the plant worker after every change of the garden and moved to
// the game thread, which runs its picking queries (the prune and trimmer spells) on its latest
// copy without touching the garden.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/array3.hpp"
#include "base/types.hpp"
#include "libvirid/plant/stem.hpp"

namespace libvirid::garden {
struct Garden;
}

namespace game::plant_picking {

using base::types::Vec3;

// A stem segment above a plant's base; it runs from `start` (its parent's tip) to `end`.
struct StemNode {
  std::uint64_t species = 0;
  libvirid::plant::stem::StemIndex stem;
  base::types::Mat4 transform{1.0f};
  float length = 0.0f;
  float radius = 0.0f;
  Vec3 start{0.0f};
  Vec3 end{0.0f};
};

// A flower, by its position in the species' flower list.
struct FlowerNode {
  std::uint64_t species = 0;
  std::uint64_t index = 0;
  Vec3 position{0.0f};
};

using PickingNode = std::variant<StemNode, FlowerNode>;

// The box a node occupies: a stem's two ends widened by its radius, a flower's point.
base::types::Aabb3 node_box(const PickingNode& node);

struct PickingData {
  // Grid cells per world unit: a cell is two voxels wide.
  static constexpr float kCellsPerUnit = 1.5625f;
  // How far (voxels) beyond the world on each side parts still get their own grid cells.
  static constexpr int kWorldMargin = 16;

  std::vector<PickingNode> nodes;
  base::Array3<std::vector<std::uint64_t>> grid;  // per cell the numbers of the nodes reaching into it
  Vec3 origin{1.0f};                              // world position of the corner of cell (0, 0, 0)

  // The snapshot of `garden`: nodes of every held species in slot order (stems in slot order
  // of their forest, then flowers in list order), the grid over the boxes of all nodes. Node
  // boxes are clamped to the garden's box (its voxel bounds, cut to the world's size and
  // kWorldMargin) before the grid is sized, so a part far away cannot make the grid huge; such
  // a part is still listed, at the grid's rim. A point box lies in the cell that holds it, also
  // on a cell face. A node whose box is not finite is left out with a warning.
  static PickingData generate_picking_data(const libvirid::garden::Garden& garden);

  // The grid cell of a world point, floor((p - origin) × 1.5625) per axis, unchecked.
  std::array<std::int64_t, 3> cell_of(const Vec3& p) const;

  // The stem segment a ray meets first: the grid is walked cell by cell from `origin` along the
  // unit `direction`, and the nearest segment (as a capsule of its radius, hit at a ray distance
  // below 10) of the first cell that holds any hit is returned. `limit` bounds the walk in cell
  // units (1.5625 per world unit).
  std::optional<StemNode> raycast(const Vec3& origin, const Vec3& direction, float limit) const;

  // The stem segments near a disc at `centre`: a segment counts when the centre's height lies
  // strictly inside its vertical extent widened by 0.1 at both ends and the point of the segment
  // at that height lies within 0.5 of the centre. A segment listed in several searched cells is
  // returned once for each.
  std::vector<StemNode> disc_query(const Vec3& centre) const;
};

}  // namespace game::plant_picking
