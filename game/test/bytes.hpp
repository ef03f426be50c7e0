// game/test/bytes.hpp
// Byte strings for stored-form tests, written as hex pairs and quoted text: R"(a3 61 "x" 01)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes hex(std::string_view s) {
  Bytes out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ' || s[i] == '\n') {
      ++i;
    } else if (s[i] == '"') {
      const std::size_t end = s.find('"', i + 1);
      for (std::size_t j = i + 1; j < end; ++j) out.push_back(static_cast<std::uint8_t>(s[j]));
      i = end + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(s.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

}  // namespace test_bytes
