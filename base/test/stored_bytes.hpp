// base/test/stored_bytes.hpp
// Helpers of the stored-form tests: bytes from readable hex, hex text of bytes, and reading a
// value or its error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/cbor.hpp"

namespace stored_bytes {

using Bytes = std::vector<std::uint8_t>;

// Bytes from hex pairs and quoted text: R"(a1 64 "path" 61 78)".
inline Bytes hex(std::string_view s) {
  Bytes out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ' || s[i] == '\n') {
      ++i;
    } else if (s[i] == '"') {
      const std::size_t end = s.find('"', i + 1);
      out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.begin() + static_cast<std::ptrdiff_t>(end));
      i = end + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(s.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::string hex_of(const Bytes& b) {
  std::string s;
  char buf[4];
  for (std::uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x ", x);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// The concatenation of byte strings.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A definite array of `count` copies of `item`: a crafted sequence of many small elements.
inline Bytes array_of(std::uint64_t count, const Bytes& item) {
  Bytes out{0x9b};
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(count >> shift));
  out.reserve(out.size() + count * item.size());
  for (std::uint64_t i = 0; i < count; ++i) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// `b` with the first occurrence of `from` replaced by `to`; the test fails when there is none.
inline Bytes replaced(const Bytes& b, const Bytes& from, const Bytes& to) {
  const auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
  EXPECT_NE(at, b.end()) << "no " << hex_of(from) << " in the bytes";
  if (at == b.end()) return b;
  Bytes out(b.begin(), at);
  out.insert(out.end(), to.begin(), to.end());
  out.insert(out.end(), at + static_cast<std::ptrdiff_t>(from.size()), b.end());
  return out;
}

// The text of the error of reading `b` as a T, or "ok".
template <typename T>
std::string error_of(const Bytes& b) {
  auto r = base::cbor::from_bytes<T>(b);
  return r ? "ok" : r.error().text();
}

template <typename T>
T decode(const Bytes& b) {
  auto r = base::cbor::from_bytes<T>(b);
  EXPECT_TRUE(r) << hex_of(b) << ": " << r.error().text();
  return r ? std::move(*r) : T{};
}

}  // namespace stored_bytes
