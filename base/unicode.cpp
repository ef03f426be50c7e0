/*
 * Validates and decodes UTF-8 and classifies code points with ICU, most classes behind an ASCII
 * shortcut. It also turns outside text into a printable form. shown() and shorten_into() share
 * next_shown(), which takes one decoded character (or one byte when the whole text failed
 * validation). It yields either a slice of the input or an escape in a reused buffer. decode_utf8
 * expects text that has already passed invalid_utf8_offset.
 */
#include "base/unicode.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace base::unicode {

std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most data files are plain ASCII.
    if (i + 8 <= n) {
      std::uint64_t block;
      std::memcpy(&block, s + i, 8);
      // The mask keeps the top bit of each byte, and zero means eight ASCII bytes; memcpy makes
      // the unaligned load.
      if ((block & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // Continuation bytes are 0x80 to 0xbf; some lead bytes below narrow this range for the second
    // byte only.
    unsigned char lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      // After 0xe0, a second byte below 0xa0 would encode a value that fits in two bytes.
      if (c == 0xe0) lo = 0xa0;  // no overlong forms
      if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
      // Bytes 0x80 to 0xc1 and 0xf5 to 0xff never start a character. Here and below, the offset
      // returned is the lead byte's.
      return i;
    }
    if (i + len > n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xc0) != 0x80) return i;
    i += len;
  }
  return std::nullopt;
}

char32_t decode_utf8(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
  // The lead byte keeps its low 7 - len bits. For "é" (c3 a9), 0xc3 & 0x1f = 3, then (3 << 6) |
  // 0x29 = 0xe9.
  char32_t value = c & (0x7f >> len);
  // Stops at the text's end, yet i still advances by len below and may pass text.size(), which
  // ends the callers' loops.
  for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
    value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  i += len;
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isalpha(static_cast<UChar32>(c));
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_isdigit(static_cast<UChar32>(c));
}

bool is_xid_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
}

bool is_xid_continue(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
}

bool needs_escape(char32_t c) {
  // Printable ASCII, the space included, shows as itself without an ICU lookup.
  if (c >= 0x20 && c < 0x7f) return false;
  const auto u = static_cast<UChar32>(c);
  switch (u_charType(u)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      break;
  }
  return c > 0x2ff && u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND);
}

bool is_control_or_format(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c < 0xa0) return false;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

bool is_control_or_bidi_control(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c < 0xa0) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL);
}

bool holds_control_or_bidi_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_control_or_bidi_control(decode_utf8(text, i))) return true;
  return false;
}

namespace {

// The shown form of the character at text[i], advancing i past it: either a slice of `text`
// (the character as it stands) or an escape written into `escape`.
struct ShownCharacter {
  // Points either into the caller's text or into escape, so it holds only until the next call with
  // this object.
  std::string_view text;
  std::array<char, 12> escape;  // "\u{10ffff}" at most
};

void next_shown(std::string_view text, bool utf8, Quotes quotes, std::size_t& i, ShownCharacter& shown_char) {
  const std::size_t start = i;
  const auto byte = static_cast<unsigned char>(text[i]);
  // In a text that is not UTF-8, each byte is one character.
  const char32_t c = utf8 ? decode_utf8(text, i) : (++i, byte);
  char* out = shown_char.escape.data();
  if (!utf8 && (byte >= 0x80 || is_control_or_format(c))) {
    constexpr std::string_view kHex = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    std::memcpy(out, escaped, 4);
    shown_char.text = {out, 4};
  } else if (is_control_or_format(c)) {
    char* end = out;
    *end++ = '\\';
    *end++ = 'u';
    *end++ = '{';
    end = std::to_chars(end, out + shown_char.escape.size(), static_cast<std::uint32_t>(c), 16).ptr;
    *end++ = '}';
    shown_char.text = {out, static_cast<std::size_t>(end - out)};
  } else if (quotes == Quotes::Escaped && (c == U'"' || c == U'\\')) {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    shown_char.text = {out, 2};
  } else {
    // The character's own bytes, as a slice of the input without a copy.
    shown_char.text = text.substr(start, i - start);
  }
}

}  // namespace

std::string shown(std::string_view text, Quotes quotes) {
  // One check sets the mode for the whole text: a single ill-formed byte makes every non-ASCII
  // byte an \x escape.
  const bool utf8 = !invalid_utf8_offset(text);
  std::string out;
  out.reserve(text.size());
  ShownCharacter shown_char;
  for (std::size_t i = 0; i < text.size();) {
    next_shown(text, utf8, quotes, i, shown_char);
    out += shown_char.text;
  }
  return out;
}

std::size_t shorten_into(std::string_view text, std::size_t max_bytes, char* out, Quotes quotes) {
  const bool utf8 = !invalid_utf8_offset(text);
  char* end = out;
  ShownCharacter shown_char;
  for (std::size_t i = 0; i < text.size();) {
    next_shown(text, utf8, quotes, i, shown_char);
    // A character that does not fit is left out whole.
    if (static_cast<std::size_t>(end - out) + shown_char.text.size() > max_bytes) {
      for (const char c : std::string_view("... (")) *end++ = c;
      // The suffix takes at most 5 + 20 + 7 bytes, since 20 digits hold any 64-bit size; with the
      // NUL it fits in kShortenedExtra.
      end = std::to_chars(end, end + 20, text.size()).ptr;
      for (const char c : std::string_view(" bytes)")) *end++ = c;
      break;
    }
    std::memcpy(end, shown_char.text.data(), shown_char.text.size());
    end += shown_char.text.size();
  }
  *end = '\0';
  return static_cast<std::size_t>(end - out);
}

}  // namespace base::unicode
