// base/unicode.hpp
// UTF-8 checks and the few Unicode character classes the program's text formats need: which
// characters may start or continue a name, and which ones a writer escapes. Pure functions,
// callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::unicode {

// The byte offset of the first byte that does not belong to well-formed UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF are ill-formed), or nothing when all of it is.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// Decodes the scalar value that starts at text[i] of well-formed UTF-8 and advances i past it.
char32_t decode_utf8(std::string_view text, std::size_t& i);

// Appends the UTF-8 bytes of a scalar value.
void append_utf8(std::string& out, char32_t c);

// True for a scalar value that is a letter of any script (general category L).
bool is_letter(char32_t c);

// True for a decimal digit of any script (general category Nd).
bool is_digit(char32_t c);

// Unicode's identifier classes: XID_Start (letters and letter numbers) and XID_Continue (those,
// digits, combining marks and connector punctuation such as "_").
bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);

// True for characters that a text writer shows as an escape rather than as themselves:
// general categories Cc, Cf, Cn, Co, Zl, Zp and Zs except the space, and grapheme extenders
// above U+02FF.
bool needs_escape(char32_t c);

// Control characters (C0, DEL, C1) and format characters (general category Cf: the
// bidirectional controls such as U+202E, zero-width characters, the soft hyphen): characters
// that move, hide, reorder or recolour text on a terminal instead of showing themselves.
bool is_control_or_format(char32_t c);

// Control characters (C0, DEL, C1) and the bidirectional controls (Unicode's Bidi_Control:
// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): characters that move, hide or
// reorder the text around them on a terminal. The other format characters (the zero-width
// joiner and non-joiner that Persian words and emoji sequences are written with, the soft
// hyphen, the zero-width space, the byte order mark) only join, break or vanish in place.
bool is_control_or_bidi_control(char32_t c);

// Whether the UTF-8 text `text` holds a control or bidirectional control character anywhere:
// such a name would show as something else than itself where it is printed.
bool holds_control_or_bidi_control(std::string_view text);

// Whether the shown form of a text escapes `"` and `\` too, for a text shown between quotes.
enum class Quotes : bool { Kept, Escaped };

// How messages and the log show text that comes from outside the program (a save name, a path,
// a script's text): control and format characters (is_control_or_format) as \u{1b}; in a text
// that is not UTF-8, every byte beyond ASCII and every control byte as \xff; with Quotes::Escaped, `"` and `\` as \"
// and \\. Everything else stands as it is, so no byte of the text reaches a terminal raw.
std::string shown(std::string_view text, Quotes quotes = Quotes::Escaped);

// Writes into `out` the shown form of `text` (as shown() makes it): whole when it has at most
// `max_bytes` bytes, else the whole shown characters of its start that fit in `max_bytes` bytes,
// then "..." and the text's own length, as in "aaaa... (1048576 bytes)". `out` must hold
// max_bytes + kShortenedExtra bytes; the text written is NUL-terminated, and its length (without
// the NUL) is returned. Allocates nothing.
inline constexpr std::size_t kShortenedExtra = 40;
std::size_t shorten_into(std::string_view text, std::size_t max_bytes, char* out, Quotes quotes);

// A text that may be long (a name read from a script or a file), shown and shortened as
// shorten_into does for messages that echo it, so one bad name can neither fill a log nor send
// raw bytes to it. Plain data that allocates nothing: it may be built where an error unwinds
// with longjmp, as in the Lua host.
template <std::size_t MaxBytes = 80, Quotes kQuotes = Quotes::Escaped>
class ShortText {
 public:
  explicit ShortText(std::string_view text) : size_(shorten_into(text, MaxBytes, bytes_.data(), kQuotes)) {}
  std::string_view view() const { return {bytes_.data(), size_}; }
  const char* c_str() const { return bytes_.data(); }

 private:
  std::array<char, MaxBytes + kShortenedExtra> bytes_;
  std::size_t size_;
};

}  // namespace base::unicode
