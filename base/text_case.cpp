/*
 * Lower-cases UTF-8 text with ICU: the text is converted to UTF-16, mapped with the root locale's
 * rules and converted back.
 */
#include "base/text_case.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/unicode.hpp"

namespace base::text_case {

std::string to_lower(std::string_view text) {
  // Checked first, so ill-formed bytes come back untouched.
  if (unicode::invalid_utf8_offset(text)) return std::string(text);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  source.toLower(icu::Locale::getRoot());
  std::string out;
  source.toUTF8String(out);
  return out;
}

}  // namespace base::text_case
