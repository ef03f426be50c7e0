#include "game/water2.hpp"
#include "game/water2_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/numeric.hpp"
#include "base/profiler.hpp"

namespace game::water2 {

namespace {

using base::terrain_cell::water_passes;
using detail::clamp01;
using detail::max_of;
using detail::min_of;

// The voxel offsets of the four directions, in direction order.
constexpr IVec3 kNeighbourOffsets[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
// Edges are kept sorted by this key. It is not the order of the pair: (1, 2) comes before (0, 150).
constexpr std::uint64_t sort_key(ColumnId a, ColumnId b) { return a * 100 + b; }
constexpr auto by_sort_key = [](const Edge& l, const Edge& r) { return sort_key(l.a, l.b) < sort_key(r.a, r.b); };

// The sea wave that the rim columns follow and that stands wherever no column is.
float wave(float time, float x, float z) { return 3.0f * std::sin(0.01f * time + 0.1f * x + 0.05f * z) + 20.0f; }

bool on_rim(const IVec3& v, const base::Array3<ColumnId>& grid) {
  return v.x == 0 || v.z == 0 || static_cast<std::size_t>(v.x) + 1 == grid.nx() ||
         static_cast<std::size_t>(v.z) + 1 == grid.nz();
}

// Past this many pending pairs the edge scratch is released after use (a whole world's build).
constexpr std::size_t kKeptNewEdges = 1 << 16;

}  // namespace

std::uint32_t moisture_mark(const IVec3& start, float level) {
  const auto level_byte = base::saturating_cast<std::uint32_t>(min_of(max_of(level, 0.0f), 255.0f));
  return (static_cast<std::uint32_t>(start.x) & 0xff) | (static_cast<std::uint32_t>(start.y) & 0xff) << 8 |
         (static_cast<std::uint32_t>(start.z) & 0xff) << 16 | level_byte << 24;
}

Water2::Water2(const CellGrid& cells) : column_indices_(cells.shape(), NO_COLUMN) {
  const int nx = static_cast<int>(cells.nx()), ny = static_cast<int>(cells.ny()), nz = static_cast<int>(cells.nz());
  if (ny > 0) {
    for (int x = 0; x < nx; ++x)
      for (int z = 0; z < nz; ++z)
        if (water_passes(cells(x, 0, z))) {
          Column& c = *columns_.get(add_column({x, 0, z}, cells));
          c.water = min_of(static_cast<float>(c.height), 20.0f);
        }
  }
  for (int x = 0; x < nx; ++x)
    for (int y = 1; y < ny; ++y)
      for (int z = 0; z < nz; ++z)
        if (water_passes(cells(x, y, z)) && !water_passes(cells(x, y - 1, z))) add_column({x, y, z}, cells);
  update_column_edges();
}

ColumnId Water2::add_column(const IVec3& start, const CellGrid& cells) {
  base::check(cells.shape() == column_indices_.shape(), "cell grid and water grid differ in shape");
  base::check(start.x >= 0 && start.z >= 0 && start.y >= 0 && static_cast<std::size_t>(start.x) < cells.nx() &&
                  static_cast<std::size_t>(start.z) < cells.nz(),
              "water column start outside the grid");
  const ColumnId id = columns_.head();
  base::check(id < NO_COLUMN, "too many water columns");
  std::uint32_t height = 0;
  for (std::size_t y = static_cast<std::size_t>(start.y); y < cells.ny(); ++y) {
    if (!water_passes(cells(start.x, y, start.z))) break;
    column_indices_(start.x, y, start.z) = id;
    ++height;
  }
  Column c;
  c.start = start;
  c.height = height;
  columns_.put(c);
  if (on_rim(start, column_indices_)) borders_.push_back(id);
  new_columns_.push_back(id);
  return id;
}

void Water2::remove_column(ColumnId id, const IVec3& voxel, std::vector<VoxelWater>& out) {
  const Column c = columns_.remove(id);
  const float surface = static_cast<float>(c.start.y) + c.water;
  const std::int64_t top = static_cast<std::int64_t>(c.start.y) + c.height;
  for (std::int64_t y = c.start.y; y < top; ++y) {
    const IVec3 v{voxel.x, static_cast<int>(y), voxel.z};
    out.emplace_back(v, clamp01(surface - static_cast<float>(y)));
    if (ColumnId* entry = column_indices_.get(v)) *entry = NO_COLUMN;
  }
}

void Water2::forget(std::span<const ColumnId> ids) {
  base::check(ids.size() <= 3, "forgetting more than three columns at once");
  if (ids.empty()) return;
  // Padded with the first id, so that one test of three covers every case.
  const ColumnId x = ids[0], y = ids[ids.size() > 1 ? 1 : 0], z = ids[ids.size() > 2 ? 2 : 0];
  const auto named = [=](ColumnId id) { return (id == x) | (id == y) | (id == z); };
  std::erase_if(edges_, [&](const Edge& e) { return named(e.a) | named(e.b); });
  std::erase_if(borders_, named);
}

std::vector<Water2::VoxelWater> Water2::delete_column(const IVec3& voxel) {
  std::vector<VoxelWater> out;
  const ColumnId id = column_at(voxel);
  if (id == NO_COLUMN) return out;
  remove_column(id, voxel, out);
  forget({&id, 1});
  return out;
}

void Water2::update_terrain_single(const CellGrid& cells, const IVec3& voxel) {
  base::check(cells.shape() == column_indices_.shape(), "cell grid and water grid differ in shape");
  base::check(cells.contains(voxel), "edited voxel outside the grid");
  const IVec3 up{0, 1, 0};

  // Deleting the columns below, at and above the voxel frees every voxel whose column can change.
  std::vector<VoxelWater> records;
  ColumnId deleted[3];
  std::size_t count = 0;
  for (const IVec3& v : {voxel - up, voxel, voxel + up}) {
    const ColumnId id = column_at(v);
    if (id == NO_COLUMN) continue;
    remove_column(id, v, records);
    deleted[count++] = id;
  }
  forget({deleted, count});
  records.emplace_back(voxel, 0.0f);

  // Re-create a column through every freed voxel. Above a solid voxel a column is added only
  // where none stands yet: a placed block meets this twice, and a second column would take the
  // first one's voxels and leave it owning none.
  for (const auto& [v, amount] : records) {
    if (!cells.contains(v) || column_at(v) != NO_COLUMN) continue;
    if (water_passes(cells(v.x, v.y, v.z))) {
      int solid = v.y;
      while (solid >= 0 && water_passes(cells(v.x, solid, v.z))) --solid;
      add_column({v.x, solid + 1, v.z}, cells);
    } else {
      const IVec3 above = v + up;
      if (cells.contains(above) && water_passes(cells(above.x, above.y, above.z)) && column_at(above) == NO_COLUMN)
        add_column(above, cells);
    }
  }

  // The water of each freed voxel goes to the column now there, or to the one just above.
  for (const auto& [v, amount] : records) {
    const ColumnId id = column_at(v) != NO_COLUMN ? column_at(v) : column_at(v + up);
    if (Column* c = columns_.get(id)) c->water += amount;
  }
  update_column_edges();
}

void Water2::update_column_edges() {
  auto& pairs = scratch_.new_edges;
  pairs.clear();
  for (const ColumnId id : new_columns_) {
    const Column* c = columns_.get(id);
    if (c == nullptr) continue;
    const std::int64_t top = std::min<std::int64_t>(static_cast<std::int64_t>(c->start.y) + c->height,
                                                    static_cast<std::int64_t>(column_indices_.ny()));
    // The pair last met in each direction: a column usually meets one neighbour over many voxels.
    detail::Scratch::NewEdge last[4] = {};
    bool have_last[4] = {};
    for (std::int64_t y = c->start.y; y < top; ++y) {
      const IVec3 p{c->start.x, static_cast<int>(y), c->start.z};
      const ColumnId v = column_at(p);
      if (v == NO_COLUMN) continue;
      for (std::uint32_t dir = 0; dir < 4; ++dir) {
        const ColumnId u = column_at(p + kNeighbourOffsets[dir]);
        if (u == NO_COLUMN) continue;
        // The direction always points from the smaller id to the larger.
        const detail::Scratch::NewEdge e{std::min(u, v), std::max(u, v), u <= v ? dir ^ 1 : dir};
        if (have_last[dir] && last[dir].a == e.a && last[dir].b == e.b && last[dir].direction == e.direction) continue;
        last[dir] = e;
        have_last[dir] = true;
        pairs.push_back(e);
      }
    }
  }
  new_columns_.clear();

  // One edge per pair, taken in (a, b) order so the result never depends on the order of
  // discovery; a pair met again keeps the direction met last.
  const auto by_pair = [](const detail::Scratch::NewEdge& l, const detail::Scratch::NewEdge& r) {
    return l.a != r.a ? l.a < r.a : l.b < r.b;
  };
  std::stable_sort(pairs.begin(), pairs.end(), by_pair);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (i + 1 == pairs.size() || by_pair(pairs[i], pairs[i + 1])) pairs[kept++] = pairs[i];
  pairs.resize(kept);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& l, const auto& r) { return sort_key(l.a, l.b) < sort_key(r.a, r.b); });

  PROFILE_SCOPE("sort");
  // The old edges are sorted already (unless a save held them otherwise): merging the new ones
  // in keeps old before new on equal keys, as a stable sort of the whole list would.
  const bool old_sorted = std::is_sorted(edges_.begin(), edges_.end(), by_sort_key);
  const auto old_size = static_cast<std::ptrdiff_t>(edges_.size());
  for (const auto& p : pairs) edges_.push_back(Edge{p.a, p.b, 0.0f, p.direction});
  if (old_sorted)
    std::inplace_merge(edges_.begin(), edges_.begin() + old_size, edges_.end(), by_sort_key);
  else
    std::stable_sort(edges_.begin(), edges_.end(), by_sort_key);

  if (pairs.capacity() > kKeptNewEdges) pairs = {};
}

void Water2::update_borders(float time) {
  PROFILE_SCOPE("game::water2::Water2::update_borders");
  for (const ColumnId id : borders_) {
    Column& c = *columns_.get(id);
    c.water =
        min_of(wave(time, static_cast<float>(c.start.x), static_cast<float>(c.start.z)), static_cast<float>(c.height));
  }
}

float Water2::water_level_at_position(const Vec3& position, float time) const {
  const IVec3 v = base::types::world_to_voxel(position);
  if (const Column* c = columns_.get(column_at(v)))
    return (static_cast<float>(c->start.y) + c->water) * base::types::kVoxelSize;
  return wave(time, static_cast<float>(v.x), static_cast<float>(v.z)) * base::types::kVoxelSize;
}

float Water2::add_water(const IVec3& voxel, float amount) {
  Column* c = columns_.get(column_at(voxel));
  if (c == nullptr) return 0.0f;
  const float applied = amount > 0.0f ? min_of(amount, max_of(static_cast<float>(c->height) - c->water, 0.0f))
                                      : max_of(amount, min_of(-c->water, 0.0f));
  c->water += applied;
  // Water poured from higher above the surface foams more.
  const float dy = static_cast<float>(voxel.y - c->start.y);
  c->max_height = max_of(c->max_height, dy);
  const float splash = max_of(dy - c->water, 1.0f) * 0.2f;
  c->foam += min_of(splash * splash, 1.0f);
  return applied;
}

std::vector<std::uint32_t> Water2::day_update() {
  std::vector<std::uint32_t> marks;
  columns_.for_each([&](ColumnId, Column& c) {
    c.water = max_of(c.water - 0.002f, 0.0f);
    if (c.water > 0.01f) {
      c.max_height = c.water + 0.5f;
      marks.push_back(moisture_mark(c.start, c.water + 0.5f));
    } else {
      c.max_height = 0.0f;
    }
  });
  return marks;
}

std::pair<base::Array3<float>, base::Array3<float>> Water2::voxelize(const base::Array3<float>& moisture,
                                                                     const CellGrid& cells) const {
  base::Array3<float> wet = moisture;
  base::Array3<float> water;
  voxelize(wet, cells, water);
  return {std::move(wet), std::move(water)};
}

void Water2::voxelize(base::Array3<float>& wet, const CellGrid& cells, base::Array3<float>& water) const {
  base::check(wet.shape() == cells.shape(), "moisture and cell grids differ in shape");
  if (water.shape() == wet.shape())
    std::fill(water.data().begin(), water.data().end(), 0.0f);
  else
    water = base::Array3<float>(wet.shape(), 0.0f);
  const auto ny = static_cast<std::int64_t>(wet.ny());
  columns_.for_each([&](ColumnId, const Column& c) {
    const float m = max_of(c.water, c.max_height);
    if (!(m > 0.01f) || !cells.contains(c.start)) return;
    const int x = c.start.x, y0 = c.start.y, z = c.start.z;

    // The soil the column stands on soaks through.
    for (int y = y0 - 1; y >= 0 && cells(x, y, z) == TerrainCell::Soil; --y) wet(x, y, z) = 1.0f;

    // The voxels the water fills; the loops stop at the top of the grid.
    const std::int64_t water_top =
        std::min<std::int64_t>(y0 + std::int64_t{base::saturating_cast<std::int32_t>(c.water)}, ny - 1);
    for (std::int64_t y = y0; y <= water_top; ++y) water(x, static_cast<std::size_t>(y), z) = 1.0f;

    // The sides up to the wet height, the top voxel by its wet fraction.
    const std::int64_t side_end =
        std::min<std::int64_t>(y0 + std::int64_t{base::saturating_cast<std::int32_t>(std::ceil(m))}, ny);
    for (std::int64_t y = y0; y < side_end; ++y) {
      const float frac = clamp01((m + static_cast<float>(y0)) - static_cast<float>(y));
      for (const IVec3& offset : kNeighbourOffsets) {
        if (float* cell = wet.get(IVec3{x, static_cast<int>(y), z} + offset)) *cell = clamp01(*cell + frac);
      }
    }
  });
}

namespace {

// The largest size a stored flow, pressure, foam amount or edge velocity may have: far above
// what water moving between columns of a world produces, far below where sums overflow.
constexpr float kMaxStoredFlow = 1e7f;

// Why a stored column's amounts lie outside what the model keeps them in, or none: water, wet
// height and foam never go below 0 (flows take at most the water there), the surface's
// visibility lies between 0 and 1, and nothing is of a size whose sums would overflow.
std::optional<std::string> out_of_range(const Column& c) {
  const auto amount = [](float v) { return v >= 0.0f && v <= kMaxStoredFlow; };
  if (!amount(c.water)) return fmt::format("holds the water {}, outside 0 to 1e7", c.water);
  if (!amount(c.max_height)) return fmt::format("has the wet height {}, outside 0 to 1e7", c.max_height);
  if (!amount(c.foam)) return fmt::format("holds the foam {}, outside 0 to 1e7", c.foam);
  if (!(c.alpha >= 0.0f && c.alpha <= 1.0f))
    return fmt::format("has the surface visibility {}, outside 0 to 1", c.alpha);
  if (!(std::fabs(c.flow) <= kMaxStoredFlow && std::fabs(c.pressure) <= kMaxStoredFlow))
    return "holds a flow or pressure beyond 1e7";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Water2::check_stored() const {
  const auto fault = [](const std::string& what) { return std::optional<std::string>("water model: " + what); };
  const auto& shape = column_indices_.shape();
  if (columns_.size() > NO_COLUMN) return fault("more column slots than ids");

  std::string error;
  columns_.for_each([&](ColumnId id, const Column& c) {
    if (!error.empty()) return;
    const auto name = [&] { return "column " + std::to_string(id); };
    if (!column_indices_.contains(c.start))
      error = name() + " starts outside the grid";
    else if (static_cast<std::uint64_t>(c.start.y) + c.height > shape[1])
      error = name() + " reaches above the grid";
    else if (!std::isfinite(c.water) || !std::isfinite(c.flow) || !std::isfinite(c.alpha) ||
             !std::isfinite(c.pressure) || !std::isfinite(c.max_height) || !std::isfinite(c.foam))
      error = name() + " holds an amount that is not finite";
    else if (auto why = out_of_range(c))
      error = name() + " " + *why;
  });
  if (!error.empty()) return fault(error);

  const auto missing = [&](ColumnId id) { return !columns_.contains(id); };
  // Every grid entry must lie inside its column: the edits clear a column's entries by walking
  // its voxels, so an entry outside them would outlive the column. Each slot's place is packed
  // densely first (a vacant slot covers nothing), so the walk over millions of entries reads
  // little besides the grid; an entry that fails that test is looked at again for its message.
  struct Span {
    std::uint32_t x, z, y, height;
  };
  std::vector<Span> spans(columns_.size(), Span{0, 0, 0, 0});
  columns_.for_each([&](ColumnId id, const Column& c) {
    spans[id] = {static_cast<std::uint32_t>(c.start.x), static_cast<std::uint32_t>(c.start.z),
                 static_cast<std::uint32_t>(c.start.y), c.height};
  });
  const ColumnId* entry = column_indices_.data().data();
  for (std::size_t x = 0; x < shape[0]; ++x)
    for (std::size_t y = 0; y < shape[1]; ++y)
      for (std::size_t z = 0; z < shape[2]; ++z, ++entry) {
        const ColumnId id = *entry;
        if (id == NO_COLUMN) continue;
        if (id < spans.size()) {
          const Span& s = spans[id];
          if (s.x == x && s.z == z && y >= s.y && y - s.y < s.height) continue;
        }
        const Column* c = columns_.get(id);
        if (c == nullptr)
          return fault("the column grid names column " + std::to_string(id) + ", which does not exist");
        if (static_cast<std::size_t>(c->start.x) != x || static_cast<std::size_t>(c->start.z) != z ||
            y < static_cast<std::size_t>(c->start.y) || y - static_cast<std::size_t>(c->start.y) >= c->height)
          return fault("the column grid names column " + std::to_string(id) + " at voxel (" + std::to_string(x) +
                       ", " + std::to_string(y) + ", " + std::to_string(z) + "), which that column does not cover");
      }
  // Every column owns its start voxel, so there are at most as many columns as voxels (a store
  // of a million columns on one voxel would make every frame's flow crawl); a column meets its
  // neighbours across at most the four side faces of each of its voxels.
  columns_.for_each([&](ColumnId id, const Column& c) {
    if (error.empty() && column_indices_(static_cast<std::size_t>(c.start.x), static_cast<std::size_t>(c.start.y),
                                         static_cast<std::size_t>(c.start.z)) != id)
      error = "column " + std::to_string(id) + " does not own its start voxel";
  });
  if (!error.empty()) return fault(error);
  const std::size_t voxels = column_indices_.size();
  if (edges_.size() > 4 * voxels)
    return fault(fmt::format("{} edges, more than the {} side faces of the grid's voxels", edges_.size(), 4 * voxels));
  if (new_columns_.size() > voxels || borders_.size() > voxels)
    return fault(fmt::format("{} new columns and {} border columns, more than the grid's {} voxels",
                             new_columns_.size(), borders_.size(), voxels));
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    const Edge& e = edges_[i];
    const auto name = [&] { return "edge " + std::to_string(i); };
    if (missing(e.a) || missing(e.b)) return fault(name() + " names a column that does not exist");
    if ((e.mask & EDGE_DIRECTION) > 3)
      return fault(name() + " has the direction " + std::to_string(e.mask & EDGE_DIRECTION));
    if (!std::isfinite(e.velocity)) return fault(name() + " has a velocity that is not finite");
    if (std::fabs(e.velocity) > kMaxStoredFlow)
      return fault(name() + fmt::format(" has the velocity {}, beyond 1e7", e.velocity));
  }
  for (const ColumnId id : new_columns_)
    if (missing(id)) return fault("the new-column list names column " + std::to_string(id) + ", which does not exist");
  for (const ColumnId id : borders_)
    if (missing(id)) return fault("the border list names column " + std::to_string(id) + ", which does not exist");
  return std::nullopt;
}

}  // namespace game::water2
