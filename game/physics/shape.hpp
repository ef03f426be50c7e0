// game/physics/shape.hpp
// Collision shapes: the shape a moving body carries (an axis-aligned box or a vertical capsule),
// the compound shapes of placed objects read from the shape files under data/shapes, and the
// primitive tests of one shape against one axis-aligned box: the swept test, which the voxel
// collision runs for every box near a moving body, and the overlap test. The tests are pure
// functions that allocate nothing. The shape store is loaded once when a game is built and only
// read afterwards, on the game thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/notation.hpp"
#include "base/reflect.hpp"
#include "base/transform.hpp"
#include "base/types.hpp"
#include "game/resource_store.hpp"

namespace game::physics::shape {

using base::types::Aabb3;
using base::types::Rotor3;
using base::types::Vec3;

// An axis-aligned box centred on the shape's origin, given by its half extents. (In a shape
// file a Box part's vector is the full size: the object's collider halves it.)
struct Box {
  Vec3 half_extents{0.0f};
  bool operator==(const Box&) const = default;
  static constexpr std::string_view record_name = "Box";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{base::reflect::field("0", &Box::half_extents)}; }
};

// A vertical capsule centred on the shape's origin: the segment from (0, -height, 0) to
// (0, height, 0) swept by a sphere of `radius`; it spans 2 × (height + radius) vertically.
struct Capsule {
  float height = 0.0f;  // half the length of the segment
  float radius = 0.0f;
  bool operator==(const Capsule&) const = default;
  static constexpr std::string_view record_name = "Capsule";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("height", &Capsule::height), field("radius", &Capsule::radius)};
  }
};

// The collision shape of a body, centred on the body's position.
using Shape = std::variant<Box, Capsule>;

// The first contact of a sweep: `toi` is the fraction of the motion at which it happens (0 at
// the start, 1 at its end); `normal` points from the moving shape towards the obstacle. Both are
// always finite.
struct SweepHit {
  float toi = 1.0f;
  Vec3 normal{0.0f};
};

// The shape's bounds relative to its origin.
Aabb3 local_aabb(const Shape& shape);

// The first contact of `shape`, centred at `position` and moving by `delta`, with `box`, or
// nothing when it does not touch the box within the motion. A zero motion, and a shape that
// already overlaps the box, give nothing, so a shape can move out of a box it starts inside.
// A box touches at any toi from 0 to 1 inclusive; a capsule only strictly between them.
std::optional<SweepHit> sweep_aabb(const Shape& shape, const Vec3& position, const Vec3& delta, const Aabb3& box);

// Whether `shape` centred at `position` overlaps `box`; touching counts.
bool intersect_aabb(const Shape& shape, const Vec3& position, const Aabb3& box);

// One part of a compound shape: a shape placed by a translation and a rotation in the object's
// frame. Stored as the pair (translation, rotation).
struct TransformedShape {
  Shape shape = Box{};
  std::pair<Vec3, Rotor3> transform{Vec3(0.0f), Rotor3{}};
  bool operator==(const TransformedShape&) const = default;
  static constexpr std::string_view record_name = "TransformedShape";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("shape", &TransformedShape::shape), field("transform", &TransformedShape::transform)};
  }
};

// The index of a loaded shape in the game's shape store.
struct ShapeId {
  std::uint64_t value = 0;
  auto operator<=>(const ShapeId&) const = default;
};

// Why a shape file did not load.
struct ShapeLoadError {
  enum class Kind {
    Io,      // the file cannot be opened or read, or is not UTF-8
    Parser,  // the text is not a well-formed ObjectShape record
  };
  Kind kind = Kind::Io;
  std::string message;             // Io
  base::notation::Error parser{};  // Parser

  // "Io(<message>)" or "Parser(<error> at line L, column C)".
  std::string to_string() const;
};

}  // namespace game::physics::shape

// The form in which the shape store logs a failed load.
template <>
struct fmt::formatter<game::physics::shape::ShapeLoadError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const game::physics::shape::ShapeLoadError& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};

namespace game::physics::shape {

// The compound shape of a placed object, one record per shape file. The building code makes the
// object's fixed colliders from its Box parts; the buoyancy values are kept for their users.
struct ObjectShape {
  std::vector<Vec3> buoyancy_points;
  std::vector<TransformedShape> shapes;
  float mass = 0.0f;
  float buoyancy_mult = 0.0f;
  bool operator==(const ObjectShape&) const = default;
  static constexpr std::string_view record_name = "ObjectShape";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("buoyancy_points", &ObjectShape::buoyancy_points), field("shapes", &ObjectShape::shapes),
                      field("mass", &ObjectShape::mass), field("buoyancy_mult", &ObjectShape::buoyancy_mult)};
  }

  // The resource store's index and loader: reads the shape file at `path` (the file the folder
  // walk found; `name` is its stem, under which the store keeps it).
  using Index = ShapeId;
  static std::expected<ObjectShape, ShapeLoadError> load(std::string_view name, const std::filesystem::path& path);
};

// Reads an ObjectShape from the text of a shape file.
std::expected<ObjectShape, ShapeLoadError> read_object_shape(std::string_view text);

// The game's shapes, looked up by name.
using ShapeStore = resource_store::ResourceStore<ObjectShape>;

// Where the game's shape files live, relative to the working directory.
inline constexpr std::string_view kShapeFolder = "data/shapes";

// Loads every file under `folder` and its sub-folders into a store (see ResourceStore). A folder
// that cannot be walked is fatal.
ShapeStore load_shapes(const std::filesystem::path& folder = kShapeFolder);

}  // namespace game::physics::shape

template <>
struct base::reflect::VariantTraits<game::physics::shape::Shape> {
  static constexpr std::array<std::string_view, 2> names{"Box", "Capsule"};
};
