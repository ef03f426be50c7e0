#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::unicode::ShortText;

// Long texts are cut at a character boundary within the limit and say how long they were;
// short ones are shown whole.
TEST(ShortText, ShowsShortTextsWholeAndCutsLongOnesAtACharacter) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::string e_acute = "\xc3\xa9";        // two bytes
  const std::string euro = "\xe2\x82\xac";       // three bytes
  const std::string emoji = "\xf0\x9f\x8c\xb1";  // four bytes
  const Case cases[] = {
      {"", ""},
      {"fern", "fern"},
      {"12345678", "12345678"},                // exactly the limit
      {"123456789", "12345678... (9 bytes)"},  // one byte over
      {std::string(1 << 20, 'a'), "aaaaaaaa... (1048576 bytes)"},
      // A character crossing the limit is left out whole.
      {"123456" + e_acute, "123456" + e_acute},  // exactly the limit
      {"1234567" + e_acute, "1234567... (9 bytes)"},
      {"123456" + euro + "x", "123456... (10 bytes)"},
      {"12345" + emoji + "x", "12345... (10 bytes)"},
      {"1234" + emoji + "xy", "1234" + emoji + "... (10 bytes)"},
      // Ill-formed text still ends within the limit: continuation bytes only go back three.
      {std::string(12, '\x80'), std::string(5, '\x80') + "... (12 bytes)"},
  };
  for (const Case& c : cases) {
    const ShortText<8> shown(c.text);
    EXPECT_EQ(shown.view(), c.shown);
    EXPECT_EQ(std::string(shown.c_str()), c.shown);
  }
}

}  // namespace
