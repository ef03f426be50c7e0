// libvirid/leaf_hash2.hpp
// The leaf light world: the occlusion structure that every light question of a garden step is
// answered against, and the light samples taken through it. Terrain that blocks light and one
// sphere per leaf (on the petiole, one radius beyond its length) are entered into a sparse brick
// grid of voxels; each existing cell holds one code (empty, solid, or where its leaves start in
// a list of 8-lane leaf packets).
//
// Built whole on the thread that runs the garden step (CollisionWorld::build), then only read:
// any number of threads may cast rays through one world at once without locks. Nothing of it is
// saved. The light sample itself (LightAmount) is a plain value kept in every leaf's record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/array3.hpp"
#include "base/random.hpp"
#include "base/reflect.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "libvirid/brickmap.hpp"

namespace libvirid::garden {
struct Garden;
}
namespace libvirid::params {
struct Params;
}
namespace libvirid::plant::leaf {
struct Leaf;
}

namespace libvirid::leaf_hash2 {

// The light that reaches one point, as light_amount2 samples it.
struct LightAmount {
  base::types::Vec3 direction{0.0f};  // unit mean direction toward the open sky, weighted by visibility
  float total = 0.0f;                 // 0.8 × the altitude-weighted sun visibility + 0.2 × the sky visibility
  float max_intensity = 0.0f;         // the strongest sun sample (visibility × sine of its altitude)

  static constexpr std::string_view record_name = "LightAmount";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("direction", &LightAmount::direction), field("total", &LightAmount::total),
                      field("max_intensity", &LightAmount::max_intensity)};
  }
  bool operator==(const LightAmount&) const = default;
};

// Eight leaf spheres side by side, one per lane; lanes without a leaf have radius 0 and never hit.
struct alignas(32) LeafPacket {
  std::array<float, 8> x{};  // centres
  std::array<float, 8> y{};
  std::array<float, 8> z{};
  std::array<float, 8> radius{};
  bool more = false;  // the same cell's leaves go on in the next packet
};

namespace detail {
// std::allocator, except that an element made without arguments (by resize) is left as the
// memory held it: for the large lists a build sizes first and then writes whole, so that their
// bytes are written once, not zeroed first. Only for plain values.
template <typename T>
struct UninitAllocator {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  using value_type = T;
  UninitAllocator() = default;
  template <typename U>
  explicit(false) UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename A0, typename... A>
  void construct(U* p, A0&& a0, A&&... a) {
    std::construct_at(p, std::forward<A0>(a0), std::forward<A>(a)...);
  }
  bool operator==(const UninitAllocator&) const = default;
};
}  // namespace detail

// A list of leaf packets; `resize` leaves new packets unwritten (the build writes every one).
using PacketList = std::vector<LeafPacket, detail::UninitAllocator<LeafPacket>>;
// The cell codes; `resize` leaves new codes unwritten (the build writes every one).
using CodeMap = brickmap::BrickMap<std::uint32_t, detail::UninitAllocator<std::uint32_t>>;

// Cell codes.
inline constexpr std::uint32_t kCellEmpty = 0;
inline constexpr std::uint32_t kCellSolid = 1u << 31;   // terrain blocks all light here
inline constexpr std::uint32_t kCellLeaves = 1u << 30;  // + the index of the cell's first packet
inline constexpr std::uint32_t kPacketIndexMask = kCellLeaves - 1;

// Whether terrain of this kind blocks light: every kind but Air, Soil, Walkway and the beams.
bool blocks_light(base::terrain_cell::TerrainCell kind);

// The sphere that stands for a leaf in the light world.
struct LeafSphere {
  base::types::Vec3 centre{0.0f};
  float radius = 0.0f;
};

// The sphere of `leaf` of a species with parameters `params`: radius leaf_size / 2, centre on the
// petiole direction at petiole_length + radius from the leaf's position. Its centre may be NaN or
// infinite when the leaf's frame is degenerate; the callers check.
LeafSphere leaf_sphere(const plant::leaf::Leaf& leaf, const params::Params& params);

// One leaf sphere of a species (radius leaf_size / 2, reach petiole_length + radius) from the
// leaf's position and petiole direction; the form the benchmarks use without leaf records.
LeafSphere leaf_sphere(const base::types::Vec3& position, const base::types::Vec3& petiole_direction, float leaf_size,
                       float petiole_length);

// The sphere of every leaf of the garden, alive or dead: species in slot order, leaves in order.
// Spheres of degenerate leaves (not finite) are included; the builders leave them out.
std::vector<LeafSphere> leaf_spheres(const garden::Garden& garden);

// Removes the spheres whose centre or radius is not finite; returns how many went.
std::size_t drop_unusable(std::vector<LeafSphere>& spheres);

namespace detail {
// A working entry of a build: a leaf listed in a cell (the cell's place in the brick map's codes).
struct Listing {
  std::uint32_t cell = 0;
  std::uint32_t leaf = 0;
};
using ListingList = std::vector<Listing, UninitAllocator<Listing>>;
}  // namespace detail

// What the ray cast reads instead of the codes and packets: the same cells and leaves, packed
// small enough to stay in cache while millions of rays cross the world.
struct CastRow {             // one z layer of a brick, a bit per cell at x + 8 y
  std::uint64_t solid = 0;   // cells whose code is kCellSolid
  std::uint64_t leaves = 0;  // cells whose code lists leaves
};
struct CastBrick {
  std::array<CastRow, 8> rows{};              // by z within the brick
  std::array<std::uint32_t, 8> first_cell{};  // per row: the cast_cells entry of its first leaf cell
};
class CollisionWorld {
 public:
  CodeMap cells;                            // one code per cell of every existing brick
  PacketList packets;                       // the leaves of one cell are contiguous
  base::types::IVec3 offset{0};             // grid coordinate = voxel coordinate + offset
  // The cast's mirror of cells and packets, rebuilt with them.
  std::vector<CastBrick> cast_bricks;      // per existing brick, in the order of `cells.bricks`
  // Per cell with leaves, in packet order: the index in cast_spheres of its leaf when it has
  // one; else kCastMore + where its count and then its leaves' indices are in cast_more.
  std::vector<std::uint32_t> cast_cells;
  std::vector<LeafSphere> cast_spheres;  // every leaf of the world once
  std::vector<std::uint32_t> cast_more;  // per cell with more than one leaf: its count, its leaves
  static constexpr std::uint32_t kCastMore = 1u << 31;
  base::types::IVec3 cast_lo{0};  // the box of existing bricks, in brick coordinates (inclusive;
  base::types::IVec3 cast_hi{-1};  // lo > hi when there is none)

  // Builds the world of one garden step from the terrain cells (indexed (x, y, z) by voxel from
  // 0) and every leaf, alive or not, of every species of `garden`, over the garden's voxel box
  // (bounds_min … bounds_max). Terrain and leaf boxes that reach beyond that box are clipped to
  // the brick grid (no ray ever visits a cell outside it); a leaf whose sphere is not finite is
  // left out and logged once per build. Counts first, then fills: no per-cell lists.
  static CollisionWorld build(const base::Array3<base::terrain_cell::TerrainCell>& terrain,
                              const garden::Garden& garden);

  // The same from explicit spheres (in order) over the box `bounds_min` … `bounds_max`.
  static CollisionWorld build(const base::Array3<base::terrain_cell::TerrainCell>& terrain,
                              const std::vector<LeafSphere>& spheres, const base::types::IVec3& bounds_min,
                              const base::types::IVec3& bounds_max);

  // Builds afresh into this world, keeping the memory of its lists: the same world as build()
  // gives, without new pages for a world of about the size of the last one. A garden step that
  // keeps its world between steps rebuilds it this way.
  void rebuild(const base::Array3<base::terrain_cell::TerrainCell>& terrain, const garden::Garden& garden);
  void rebuild(const base::Array3<base::terrain_cell::TerrainCell>& terrain, const std::vector<LeafSphere>& spheres,
               const base::types::IVec3& bounds_min, const base::types::IVec3& bounds_max);

  // The fraction of light (1 = all, 0 = none) that passes along the ray from `origin` (world
  // metres) in `direction` (treated as unit length by the leaf test, not normalised) until it
  // leaves the grid: each leaf sphere a cell lists ahead of the origin (pushed 0.01 along the
  // ray) removes up to 80 % by how centrally it is crossed, once per cell it is listed in; a
  // solid cell or a fall below 0.1 gives 0. A ray starting outside the grid gives 1. A ray with a
  // non-finite origin or a zero or non-finite direction carries no light: 0.
  float raycast(const base::types::Vec3& origin, const base::types::Vec3& direction) const;

  // The light at `position` (world metres) over one summer day: `sky_samples` (≥ 1) rays toward
  // random sky directions of the sample table and five toward the sun, one in each fifth of the
  // day, drawn from `rng`. A position that is not finite gets no light (all zero).
  LightAmount light_amount2(const base::types::Vec3& position, std::uint32_t sky_samples, base::random::Rng& rng) const;
  // The same on the calling thread's generator.
  LightAmount light_amount2(const base::types::Vec3& position, std::uint32_t sky_samples) const;

  // The brick counts of the grid over the voxel box bounds_min … bounds_max: per axis
  // ((max − min + 1) >> 3) + 1, none for an empty or reversed box.
  static std::array<std::size_t, 3> brick_counts(const base::types::IVec3& bounds_min,
                                                 const base::types::IVec3& bounds_max);

  // The code of the cell at world voxel `voxel`: kCellEmpty where no brick exists or outside.
  std::uint32_t code_at(const base::types::IVec3& voxel) const;

  // Bytes held by the world's lists.
  std::size_t memory_bytes() const;

 private:
  // Working lists of a build, kept for the next rebuild.
  detail::ListingList listing_;          // per cell of every leaf box: the cell and the leaf
  detail::ListingList listing_scratch_;  // the second buffer of their sort
  std::vector<std::array<std::uint8_t, 64>> columns_;  // per brick and column x + 8 y: its solid z as bits
};

// The sun's direction (unit, y up) at Unix time `seconds`, at the garden's latitude of 42° north
// and longitude 0, with the sine of its altitude.
struct SunSample {
  base::types::Vec3 direction{0.0f};
  float sin_altitude = 0.0f;
};
SunSample sun_at(float seconds);

// The summer day the sun samples span, in Unix seconds (2024-06-11 06:24:00 to 18:05:52 UTC).
inline constexpr float kSunStart = 1718087040.0f;
inline constexpr float kSunEnd = 1718129152.0f;
// The point of the day at fraction f (0 = start, 1 = end), in seconds.
inline float sun_time(float f) { return (1.0f - f) * kSunStart + f * kSunEnd; }

}  // namespace libvirid::leaf_hash2
