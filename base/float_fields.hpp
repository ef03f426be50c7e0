// base/float_fields.hpp
// Visits every float inside a value whose type declares its fields (base/reflect.hpp), with the
// path of field names that leads to it, for checks of values read from files: `transform[3][1]`,
// `shape.Box.0.x`, `shapes[2].box_extents.z`. Records, matrices, vectors, lists, optional values,
// maps and tagged unions are walked; integers, texts and flags are passed over.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "base/reflect.hpp"

namespace base::float_fields {

namespace detail {

// Calls f(path, value) for each float of `v`; stops when f returns true and returns true then.
template <typename T, typename F>
bool walk(const T& v, std::string& path, F& f);

// Walks `v` with `steps` appended to the path in turn.
template <typename T, typename F>
bool walk_at(const T& v, std::string& path, F& f, std::initializer_list<std::string_view> steps) {
  const std::size_t n = path.size();
  for (const std::string_view step : steps) path += step;
  const bool stop = walk(v, path, f);
  path.resize(n);
  return stop;
}

template <typename T, typename F>
bool walk_index(const T& v, std::string& path, F& f, std::size_t i) {
  const std::string index = std::to_string(i);
  return walk_at(v, path, f, {"[", index, "]"});
}

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct is_array : std::false_type {};
template <typename T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_map : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};

template <typename T, typename F>
bool walk(const T& v, std::string& path, F& f) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return f(std::as_const(path), v);
  } else if constexpr (std::is_same_v<T, glm::mat4>) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r)
        if (walk_at(v[c][r], path, f, {"[", std::to_string(c), "][", std::to_string(r), "]"})) return true;
    return false;
  } else if constexpr (std::is_same_v<T, glm::vec4>) {
    for (int i = 0; i < 4; ++i)
      if (walk_index(v[i], path, f, static_cast<std::size_t>(i))) return true;
    return false;
  } else if constexpr (is_vector<T>::value || is_array<T>::value) {
    for (std::size_t i = 0; i < v.size(); ++i)
      if (walk_index(v[i], path, f, i)) return true;
    return false;
  } else if constexpr (is_optional<T>::value) {
    return v && walk(*v, path, f);
  } else if constexpr (is_map<T>::value) {
    std::size_t i = 0;
    for (const auto& entry : v)
      if (walk_index(entry.second, path, f, i++)) return true;
    return false;
  } else if constexpr (reflect::Variant<T>) {
    return std::visit(
        [&](const auto& alternative) {
          return walk_at(alternative, path, f, {".", reflect::VariantTraits<T>::names[v.index()]});
        },
        v);
  } else if constexpr (reflect::Record<T>) {
    bool stop = false;
    reflect::for_each_field<T>([&](const auto& fd) {
      if (!stop) stop = walk_at(fd.get(v), path, f, {path.empty() ? "" : ".", fd.name});
    });
    return stop;
  } else {
    return false;
  }
}

}  // namespace detail

// Calls f(path, value) with every float of `v` (a float is passed as a double), in field order,
// until f returns true; returns whether it did. `path` starts empty for a record.
template <typename T, typename F>
bool visit(const T& v, F&& f) {
  std::string path;
  auto call = [&](const std::string& p, double x) { return f(p, x); };
  return detail::walk(v, path, call);
}

// A float of a record with the path it was found at.
struct Found {
  std::string path;
  double value = 0.0;
};

// The first float of `v`, in field order, that is not finite or whose size passes `limit`.
template <typename T>
std::optional<Found> first_out_of_range(const T& v, double limit) {
  std::optional<Found> found;
  visit(v, [&](const std::string& path, double x) {
    if (std::isfinite(x) && std::fabs(x) <= limit) return false;
    found = Found{path, x};
    return true;
  });
  return found;
}

}  // namespace base::float_fields
