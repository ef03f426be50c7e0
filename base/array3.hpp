// base/array3.hpp
// A dense 3-D grid of shape (nx, ny, nz), indexed [x][y][z] with z varying fastest: the voxel
// world's cells, moisture and column ids. A plain value owned by one holder; copies are deep.
// Its stored form is the grid form: {"v": 1, "dim": [nx, ny, nz], "data": [elements]}.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "base/cbor.hpp"
#include "base/fatal.hpp"

namespace base {

template <typename T>
class Array3 {
 public:
  using Shape = std::array<std::size_t, 3>;

  Array3() = default;
  // A grid of the given shape with every element `fill`.
  explicit Array3(Shape shape, const T& fill = T{}) : shape_(shape), data_(element_count(shape), fill) {}
  // A grid over elements already in standard order; their number must match the shape.
  Array3(Shape shape, std::vector<T> data) : shape_(shape), data_(std::move(data)) {
    check(data_.size() == element_count(shape), "grid data and shape differ in size");
  }

  const Shape& shape() const { return shape_; }
  std::size_t nx() const { return shape_[0]; }
  std::size_t ny() const { return shape_[1]; }
  std::size_t nz() const { return shape_[2]; }
  std::size_t size() const { return data_.size(); }

  // The index of (x, y, z) in the element buffer.
  std::size_t index(std::size_t x, std::size_t y, std::size_t z) const { return (x * shape_[1] + y) * shape_[2] + z; }

  // Element access without a bounds test (debug builds check it).
  T& operator()(std::size_t x, std::size_t y, std::size_t z) { return data_[checked_index(x, y, z)]; }
  const T& operator()(std::size_t x, std::size_t y, std::size_t z) const { return data_[checked_index(x, y, z)]; }

  // Whether the voxel lies inside the shape.
  bool contains(const glm::ivec3& v) const {
    return v.x >= 0 && v.y >= 0 && v.z >= 0 && static_cast<std::size_t>(v.x) < shape_[0] &&
           static_cast<std::size_t>(v.y) < shape_[1] && static_cast<std::size_t>(v.z) < shape_[2];
  }
  // The element at a voxel, or null outside the shape.
  T* get(const glm::ivec3& v) { return contains(v) ? &data_[index(v.x, v.y, v.z)] : nullptr; }
  const T* get(const glm::ivec3& v) const { return contains(v) ? &data_[index(v.x, v.y, v.z)] : nullptr; }

  // The elements in standard order.
  std::vector<T>& data() { return data_; }
  const std::vector<T>& data() const { return data_; }

  bool operator==(const Array3&) const = default;

  // nx·ny·nz, or nothing when the product does not fit.
  static std::optional<std::size_t> checked_count(const Shape& s) {
    std::size_t n = 1;
    for (const std::size_t d : s)
      if (__builtin_mul_overflow(n, d, &n)) return std::nullopt;
    return n;
  }

 private:
  static std::size_t element_count(const Shape& s) {
    const auto n = checked_count(s);
    check(n.has_value(), "grid shape too large");
    return *n;
  }
  std::size_t checked_index(std::size_t x, std::size_t y, std::size_t z) const {
#ifndef NDEBUG
    check(x < shape_[0] && y < shape_[1] && z < shape_[2], "grid index outside the shape");
#endif
    return index(x, y, z);
  }

  Shape shape_{0, 0, 0};
  std::vector<T> data_;
};

}  // namespace base

namespace base::cbor {

// The grid form: a map {"v": 1, "dim": [nx, ny, nz], "data": [...]} (keys as text or bytes, in
// any order, a repeated key replacing the earlier value) or the array [v, dim, data].
template <typename T>
struct Codec<Array3<T>> {
  static constexpr std::string_view kExpected = "ndarray representation";
  static constexpr std::array<std::string_view, 3> kKeys = {"v", "dim", "data"};

  static void write(Writer& w, const Array3<T>& a) {
    w.write_map_header(3);
    w.write_text("v");
    w.write_uint(1);
    w.write_text("dim");
    w.write_array_header(3);
    for (const std::size_t d : a.shape()) w.write_uint(d);
    w.write_text("data");
    write_value(w, a.data());
  }

  static bool read(Reader& r, Array3<T>& out) {
    Head h;
    if (!r.read_head(h)) return false;
    Container c;
    std::optional<std::uint8_t> version;
    std::optional<typename Array3<T>::Shape> shape;
    std::optional<std::vector<T>> data;
    if (h.major == 4) {
      if (!r.open(h, c)) return false;
      for (std::size_t i = 0; i < 3; ++i) {
        bool more = false;
        if (!r.next(c, more)) return false;
        if (!more) return r.invalid_length(i, kExpected);
        if (!read_part(r, i, version, shape, data)) return false;
      }
      return finish(r, *shape, *data, out) && r.close(c);
    }
    if (h.major != 5) return r.invalid_type(h, kExpected);
    if (!r.open(h, c)) return false;
    for (;;) {
      bool more = false;
      if (!r.next(c, more)) return false;
      if (!more) break;
      std::size_t key = 0;
      if (!read_key(r, key) || !read_part(r, key, version, shape, data)) return false;
    }
    if (!r.close(c)) return false;
    if (!version) return r.fail(ErrorKind::MissingField, "missing field `v`");
    if (!data) return r.fail(ErrorKind::MissingField, "missing field `data`");
    if (!shape) return r.fail(ErrorKind::MissingField, "missing field `dim`");
    return finish(r, *shape, *data, out);
  }

 private:
  static bool read_key(Reader& r, std::size_t& key) {
    return r.value([&] {
      Head h;
      if (!r.read_head(h)) return false;
      if (h.major != 2 && h.major != 3) return r.invalid_type(h, R"("v", "dim", or "data")");
      std::string got;
      if (!r.match_name(h, kKeys, key, &got)) return false;
      if (key < kKeys.size()) return true;
      std::string shown;
      if (h.major == 3) {
        shown = got;
      } else {
        // Bytes are shown as their list of numbers.
        shown = "[";
        for (std::size_t i = 0; i < got.size(); ++i)
          shown += (i != 0 ? ", " : "") + std::to_string(static_cast<unsigned char>(got[i]));
        shown += "]";
      }
      return r.fail(ErrorKind::Custom,
                    detail::backquoted("unknown field ", shown) + ", expected " + detail::one_of(kKeys));
    });
  }

  static bool read_part(Reader& r, std::size_t key, std::optional<std::uint8_t>& version,
                        std::optional<typename Array3<T>::Shape>& shape, std::optional<std::vector<T>>& data) {
    switch (key) {
      case 0: {
        std::uint8_t v = 0;
        if (!read_value(r, v)) return false;
        if (v != 1) return r.fail(ErrorKind::Custom, "unknown array version: " + std::to_string(v));
        version = v;
        return true;
      }
      case 1: {
        std::array<std::uint64_t, 3> dim{};
        if (!read_value(r, dim)) return false;
        shape = {static_cast<std::size_t>(dim[0]), static_cast<std::size_t>(dim[1]), static_cast<std::size_t>(dim[2])};
        return true;
      }
      default: return read_value(r, data.emplace());
    }
  }

  static bool finish(Reader& r, const typename Array3<T>::Shape& shape, std::vector<T>& data, Array3<T>& out) {
    const auto n = Array3<T>::checked_count(shape);
    if (!n || *n != data.size()) return r.fail(ErrorKind::Custom, "data and dimension must match in size");
    out = Array3<T>(shape, std::move(data));
    return true;
  }
};

}  // namespace base::cbor
