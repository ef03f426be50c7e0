// base/text_case.hpp
// Case mapping of UTF-8 text. A pure function, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace base::text_case {

// The full Unicode lower-case mapping of UTF-8 text (language-neutral): "Fern" gives "fern", and
// characters whose mapping is longer (U+0130 gives "i" and a combining dot) grow the text.
// Ill-formed UTF-8 is returned unchanged.
std::string to_lower(std::string_view text);

}  // namespace base::text_case
