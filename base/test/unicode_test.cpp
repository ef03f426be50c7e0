#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using base::unicode::Quotes;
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
      // Escapes count with their shown length and are never cut.
      {"ab\x1b[31mcd", "ab\\u{1b}... (9 bytes)"},
      {"1234\xe2\x80\xae", "1234... (7 bytes)"},  // U+202E takes 8 bytes shown
      // Ill-formed text shows its bytes beyond ASCII escaped.
      {std::string(12, '\x80'), "\\x80\\x80... (12 bytes)"},
      {std::string(1, '\0'), "\\u{0}"},
  };
  for (const Case& c : cases) {
    const ShortText<8> shown(c.text);
    EXPECT_EQ(shown.view(), c.shown);
    EXPECT_EQ(std::string(shown.c_str()), c.shown);
  }
}

// Outside text reaches messages and the log without one raw control or format character.
TEST(Shown, EscapesControlAndFormatCharactersAndBytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::string quotes_escaped;
    std::string quotes_kept;
  };
  const Case cases[] = {
      {"Slot 1", "Slot 1", "Slot 1"},
      {"fern \xc3\xa9t\xc3\xa9 \xf0\x9f\x8c\xb1", "fern \xc3\xa9t\xc3\xa9 \xf0\x9f\x8c\xb1",
       "fern \xc3\xa9t\xc3\xa9 \xf0\x9f\x8c\xb1"},  // letters and symbols of any script stand
      {std::string("a\0b", 3), "a\\u{0}b", "a\\u{0}b"},
      {"\x1b[31mred\n\t\x7f", "\\u{1b}[31mred\\u{a}\\u{9}\\u{7f}", "\\u{1b}[31mred\\u{a}\\u{9}\\u{7f}"},
      {"\xc2\x9b", "\\u{9b}", "\\u{9b}"},  // C1: the terminal's one-byte escape
      // Format characters: a direction override and isolate, a zero-width space, a byte order mark.
      {"evil\xe2\x80\xaetxt.exe", "evil\\u{202e}txt.exe", "evil\\u{202e}txt.exe"},
      {"\xe2\x81\xa6x\xe2\x80\x8b\xef\xbb\xbf", "\\u{2066}x\\u{200b}\\u{feff}", "\\u{2066}x\\u{200b}\\u{feff}"},
      {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye", "say \"hi\" \\ bye"},
      // Not UTF-8: every byte beyond ASCII escaped, controls too.
      {"caf\xe9\x01", "caf\\xe9\\x01", "caf\\xe9\\x01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::unicode::shown(c.text), c.quotes_escaped);
    EXPECT_EQ(base::unicode::shown(c.text, Quotes::Kept), c.quotes_kept);
    EXPECT_EQ((ShortText<200>(c.text).view()), c.quotes_escaped);
    EXPECT_EQ((ShortText<200, Quotes::Kept>(c.text).view()), c.quotes_kept);
  }
}

// Names are refused for what misleads where they are printed, not for what people write with:
// exactly the control characters and the bidirectional controls, over every code point.
TEST(ControlOrBidiControl, RefusesControlsAndDirectionControlsOnly) {
  const auto refused = [](char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x61c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
  };
  std::size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;  // surrogates are no scalar values
    if (base::unicode::is_control_or_bidi_control(c) != refused(c) && ++mismatches <= 5)
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(mismatches, 0u);

  struct Case {
    std::string text;
    bool holds;
  };
  const Case cases[] = {
      {"Slot 1", false},
      {"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645", false},  // Persian, U+200C
      {"\U0001f469\u200d\U0001f33e", false},                          // emoji, U+200D
      {"soft\u00adhyphen", false},
      {"Slot\u200b1", false},
      {"\ufeffgarden", false},
      {"word\u2060joiner", false},
      {"\x1b[2Jgarden", true},
      {"next\u0085line", true},
      {"arabic\u061cmark", true},
      {"Slot \u202e1", true},
      {"\u2067garden\u2069", true},
      {"ltr\u200emark", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base::unicode::holds_control_or_bidi_control(c.text), c.holds) << base::unicode::shown(c.text);
}

}  // namespace
