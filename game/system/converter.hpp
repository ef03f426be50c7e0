// game/system/converter.hpp
// The converter machine's state: its progress towards the next red and yellow box and the
// progress it adds per simulated day. A component; used on the game thread.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace game::system::converter {

struct Converter {
  float progress_red = 0.0f;
  float speed_red = 0.0f;
  float progress_yellow = 0.0f;
  float speed_yellow = 0.0f;
  bool operator==(const Converter&) const = default;
  static constexpr std::string_view record_name = "Converter";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("progress_red", &Converter::progress_red), field("speed_red", &Converter::speed_red),
                      field("progress_yellow", &Converter::progress_yellow),
                      field("speed_yellow", &Converter::speed_yellow)};
  }
};

}  // namespace game::system::converter
