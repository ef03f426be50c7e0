/*
 * Reads and writes the notation's text. The Parser moves one pointer p_ through the text. Each
 * reader returns false after fail() has stored an error code, a position and a message, and
 * callers pass that false straight up, so error() can later turn the position into a line and
 * column. skip_ws runs between tokens, enter() counts nesting, and numbers are lexed into a Number
 * and then checked or converted. skip_value passes over undeclared fields, and the Writer appends
 * values to out_ in forms the Parser reads back.
 */
#include "base/notation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/unicode.hpp"

namespace base::notation {

std::string Error::to_string() const {
  return message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace base::notation

namespace base::notation::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// 99 is above every base, so a non-digit fails any check of digit against base.
int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

int hex_value(char c) {
  const int v = digit_value(c);
  return v < 16 ? v : -1;
}

// These are the only suffixes lex_number accepts; read_integer and read_float then require the one
// that names their type.
constexpr std::string_view kSuffixes[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"};

}  // namespace

// Gives "0 elements", "1 element", "2 elements".
std::string elements(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Puts each name in backticks, separated by commas: "`Box`, `Sphere`".
std::string variant_list(const std::string_view* names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Parser: positions, errors, whitespace

struct Parser::Number {
  // Infinity and NotANumber come from the words inf and NaN, and Decimal marks a point or an
  // exponent. The digit range keeps underscores and, for decimals, the point and exponent, which
  // read_float strips or passes on.
  enum Kind { Integer, Decimal, Infinity, NotANumber };
  const char* start = nullptr;
  bool negative = false;
  Kind kind = Integer;
  int base = 10;
  const char* digits = nullptr;      // after the sign and the base prefix
  const char* digits_end = nullptr;  // before the suffix
  std::string_view suffix;
  const char* suffix_at = nullptr;
};

// ext_ starts from the settings, and read_attributes() may switch further extensions on.
Parser::Parser(std::string_view text, const ReadSettings& settings)
    : begin_(text.data()),
      p_(text.data()),
      end_(text.data() + text.size()),
      ext_(settings.extensions),
      limit_(settings.nesting_limit),
      xid_(settings.xid_identifiers) {}

// Each call replaces any error stored before it; returning false lets callers write `return
// fail(...)`.
bool Parser::fail(ErrorCode code, const char* at, std::string message) {
  code_ = code;
  error_at_ = at;
  message_ = std::move(message);
  return false;
}

bool Parser::fail_kind(std::string_view expected) {
  return fail(ErrorCode::WrongKind, p_, "expected " + std::string(expected) + ", found " + describe_here());
}

bool Parser::fail_field_name() {
  return fail(ErrorCode::ExpectedFieldName, p_, "expected a field name or `)`, found " + describe_here());
}

bool Parser::fail_closing(char closer) {
  return fail(ErrorCode::ExpectedComma, p_,
              std::string("expected `,` or `") + closer + "`, found " + describe_here());
}

Error Parser::error() const {
  Error e{code_, message_, 1, 1};
  const char* at = error_at_ ? error_at_ : p_;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at; ++q) {
    q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(at - q)));
    if (!q) break;
    ++e.line;
    line_start = q + 1;
  }
  for (const char* q = line_start; q < at; ++q)
    if ((static_cast<unsigned char>(*q) & 0xc0) != 0x80) ++e.column;
  return e;
}

// Checks the whole text at once; the error points at the first ill-formed byte.
bool Parser::check_utf8() {
  if (auto bad = unicode::invalid_utf8_offset({begin_, static_cast<std::size_t>(end_ - begin_)}))
    return fail(ErrorCode::InvalidUtf8, begin_ + *bad, "invalid UTF-8");
  return true;
}

bool Parser::skip_block_comment() {
  const char* start = p_;
  p_ += 2;
  std::size_t depth = 1;
  while (p_ + 1 < end_) {
    if (p_[0] == '*' && p_[1] == '/') {
      p_ += 2;
      if (--depth == 0) return true;
    } else if (p_[0] == '/' && p_[1] == '*') {
      p_ += 2;
      ++depth;
    } else {
      ++p_;
    }
  }
  p_ = end_;
  return fail(ErrorCode::UnclosedComment, start, "unclosed block comment");
}

// Besides ASCII whitespace, the UTF-8 forms of U+0085, U+200E, U+200F, U+2028 and U+2029 are
// skipped. A `//` comment runs through its newline or to the end. A `/` that starts no comment is
// an error here rather than being left for the caller. Fails only on comment errors.
bool Parser::skip_ws() {
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++p_;
    } else if (c == '/') {
      if (p_ + 1 < end_ && p_[1] == '/') {
        const void* nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
        p_ = nl ? static_cast<const char*>(nl) + 1 : end_;
      } else if (p_ + 1 < end_ && p_[1] == '*') {
        if (!skip_block_comment()) return false;
      } else {
        return fail(ErrorCode::StraySlash, p_, "a `/` that starts no comment");
      }
    } else if (c == 0xc2 && p_ + 1 < end_ && static_cast<unsigned char>(p_[1]) == 0x85) {
      p_ += 2;  // U+0085
    } else if (c == 0xe2 && p_ + 2 < end_ && static_cast<unsigned char>(p_[1]) == 0x80 &&
               (static_cast<unsigned char>(p_[2]) == 0x8e || static_cast<unsigned char>(p_[2]) == 0x8f ||
                static_cast<unsigned char>(p_[2]) == 0xa8 || static_cast<unsigned char>(p_[2]) == 0xa9)) {
      p_ += 3;  // U+200E, U+200F, U+2028, U+2029
    } else {
      break;
    }
  }
  return true;
}

// Callers pair each success with leave(). With a limit of 2, two nested enter() calls pass and a
// third fails.
bool Parser::enter() {
  if (depth_ >= limit_)
    return fail(ErrorCode::NestingLimit, p_, "nesting deeper than " + std::to_string(limit_) + " levels");
  ++depth_;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Identifiers

namespace {

// The end of the identifier characters from `q`; `raw` admits the extra characters of raw names,
// `xid` takes Unicode's XID_Continue characters instead of letters and digits.
const char* ident_chars_end(const char* q, const char* end, bool raw, bool xid = false) {
  // `raw` admits '.', '+' and '-', so `r#a.b-c` is one name. Non-ASCII characters are decoded and
  // tested as Unicode letters and digits, or as XID_Continue when `xid` is set.
  while (q < end) {
    const char c = *q;
    if (is_ascii(c)) {
      if (is_ascii_letter(c) || is_digit(c) || c == '_' || (raw && (c == '.' || c == '+' || c == '-')))
        ++q;
      else
        break;
    } else {
      std::size_t i = 0;
      const std::string_view rest(q, static_cast<std::size_t>(end - q));
      const char32_t u = unicode::decode_utf8(rest, i);
      if (xid ? !unicode::is_xid_continue(u) : !unicode::is_letter(u) && !unicode::is_digit(u)) break;
      q += i;
    }
  }
  return q;
}

// The end of the identifier that starts at `q`, or `q` when none starts there; `name_begin`
// receives where the name's characters begin (after `r#` for a raw identifier).
const char* lex_ident(const char* q, const char* end, const char*& name_begin, bool xid = false) {
  name_begin = q;
  if (q >= end) return q;
  // After `r#` the name is any run of raw name characters, even one starting with a digit. When
  // none follows, as in `r#"`, there is no name, so raw strings are left to their own reader.
  if (q[0] == 'r' && q + 1 < end && q[1] == '#') {
    const char* e = ident_chars_end(q + 2, end, true, xid);
    if (e == q + 2) return q;  // `r#"` starts a raw string, not a name
    name_begin = q + 2;
    return e;
  }
  const char c = *q;
  if (is_ascii(c)) {
    // A plain name starts with an ASCII letter, `_`, or a Unicode letter (XID_Start when `xid` is
    // set).
    if (!is_ascii_letter(c) && c != '_') return q;
  } else {
    std::size_t i = 0;
    const char32_t u = unicode::decode_utf8({q, static_cast<std::size_t>(end - q)}, i);
    if (xid ? !unicode::is_xid_start(u) : !unicode::is_letter(u)) return q;
  }
  return ident_chars_end(q, end, false, xid);
}

}  // namespace

// Returns an empty view and leaves p_ where it was when no name starts here; a raw name's view
// leaves out `r#`.
std::string_view Parser::ident() {
  const char* name = nullptr;
  const char* e = lex_ident(p_, end_, name, xid_);
  if (e == p_) return {};
  p_ = e;
  return {name, static_cast<std::size_t>(e - name)};
}

// Looks ahead for `name:` to tell named fields from positional values, then restores p_ whatever
// it found.
bool Parser::named_field_follows() {
  const char* save = p_;
  bool named = !ident().empty() && skip_ws() && peek() == ':';
  p_ = save;
  return named;
}

// `prefix` skips a leading `b`. This is true for `r"`, `r#"` and `r##"`, and false for `r#x`.
bool Parser::is_raw_string_start(std::size_t prefix) const {
  const char* q = p_ + prefix;
  if (q >= end_ || *q != 'r') return false;
  ++q;
  while (q < end_ && *q == '#') ++q;
  return q < end_ && *q == '"';
}

// Names what starts at p_ for error messages: "a number" for `-5` or `+inf`, "`foo`" for a name,
// and otherwise the one character at p_ in backticks.
std::string Parser::describe_here() const {
  if (p_ >= end_) return "the end of the text";
  const char c = *p_;
  const char next = p_ + 1 < end_ ? p_[1] : '\0';
  if (c == '"' || (c == 'r' && is_raw_string_start(0))) return "a string";
  if (c == '\'') return "a character";
  if (c == 'b' && next == '\'') return "a byte";
  if (c == 'b' && (next == '"' || is_raw_string_start(1))) return "a byte string";
  if (is_digit(c) || ((c == '+' || c == '-' || c == '.') && (is_digit(next) || next == 'i' || next == 'N')))
    return "a number";
  const char* name = nullptr;
  const char* e = lex_ident(p_, end_, name, xid_);
  if (e != p_) return "`" + std::string(name, e) + "`";
  std::size_t i = 0;
  unicode::decode_utf8({p_, static_cast<std::size_t>(end_ - p_)}, i);
  return "`" + std::string(p_, i) + "`";
}

// ---------------------------------------------------------------------------------------------
// Attributes

bool Parser::read_attributes() {
  // Reads any number of `#![enable(...)]` attributes before the value; each name switches on one
  // extension in ext_, and whitespace may stand between any tokens. The list takes a trailing
  // comma. An empty list fails, a repeated name does no harm, and an unknown name fails at that
  // name.
  for (;;) {
    if (!skip_ws()) return false;
    if (peek() != '#') return true;
    ++p_;
    auto malformed = [&] {
      return fail(ErrorCode::BadAttribute, p_,
                  "malformed extension attribute: expected `#![enable(...)]`, found " + describe_here());
    };
    if (!skip_ws()) return false;
    if (!eat('!')) return malformed();
    if (!skip_ws()) return false;
    if (!eat('[')) return malformed();
    if (!skip_ws()) return false;
    const char* at = p_;
    // Goes back so the error describes the word found rather than what follows it.
    if (ident() != "enable") {
      p_ = at;
      return malformed();
    }
    if (!skip_ws()) return false;
    if (!eat('(')) return malformed();
    for (;;) {
      if (!skip_ws()) return false;
      const char* name_at = p_;
      const std::string_view name = ident();
      if (name.empty()) return malformed();
      if (name == "unwrap_newtypes")
        ext_.unwrap_newtypes = true;
      else if (name == "implicit_some")
        ext_.implicit_some = true;
      else if (name == "unwrap_variant_newtypes")
        ext_.unwrap_variant_newtypes = true;
      else if (name == "explicit_struct_names")
        ext_.explicit_struct_names = true;
      else
        return fail(ErrorCode::UnknownExtension, name_at, "unknown extension `" + std::string(name) + "`");
      if (!skip_ws()) return false;
      if (!eat(',')) break;
      if (!skip_ws()) return false;
      if (peek() == ')') break;
    }
    if (!skip_ws()) return false;
    if (!eat(')')) return malformed();
    if (!skip_ws()) return false;
    if (!eat(']')) return malformed();
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers

bool Parser::lex_number(Number& n) {
  // Lexes without converting: a sign, then `inf` or `NaN`, a prefixed integer (`0x`, `0o`, `0b`)
  // or a decimal, then an optional suffix. Underscores may follow any digit but may not start a
  // prefixed literal, so `0x_1` fails and `0x1_f` passes. A leading point needs a digit after it
  // (`.5`), while a trailing one does not (`1.` is decimal). Digits too large for the base are
  // caught after the scan, so `0b102` fails at `2`.
  n.start = p_;
  if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
    n.negative = *p_ == '-';
    ++p_;
  }
  if (p_ < end_ && (*p_ == 'i' || *p_ == 'N')) {
    const char* at = p_;
    const std::string_view word = ident();
    // The whole word must match, so `infinity` or `nan` fails.
    if (word == "inf") {
      n.kind = Number::Infinity;
    } else if (word == "NaN") {
      n.kind = Number::NotANumber;
    } else {
      p_ = at;
      return fail(ErrorCode::BadNumber, n.start, "expected a number, found " + describe_here());
    }
    n.digits = n.digits_end = p_;
    return true;
  }
  if (p_ + 1 < end_ && *p_ == '0' && (p_[1] == 'x' || p_[1] == 'o' || p_[1] == 'b')) {
    n.base = p_[1] == 'x' ? 16 : p_[1] == 'o' ? 8 : 2;
    p_ += 2;
    n.digits = p_;
    while (p_ < end_ && (is_digit(*p_) || *p_ == '_' || (n.base == 16 && is_hex_letter(*p_)))) ++p_;
    if (p_ == n.digits || *n.digits == '_')
      return fail(ErrorCode::BadNumber, n.digits, "expected digits after the base prefix");
    for (const char* q = n.digits; q < p_; ++q)
      if (*q != '_' && digit_value(*q) >= n.base)
        return fail(ErrorCode::InvalidDigit, q,
                    std::string("invalid digit `") + *q + "` in a base " + std::to_string(n.base) + " literal");
  } else if (p_ < end_ && (is_digit(*p_) || (*p_ == '.' && p_ + 1 < end_ && is_digit(p_[1])))) {
    n.digits = p_;
    while (p_ < end_ && (is_digit(*p_) || *p_ == '_')) ++p_;
    if (p_ < end_ && *p_ == '.') {
      n.kind = Number::Decimal;
      ++p_;
      while (p_ < end_ && (is_digit(*p_) || *p_ == '_')) ++p_;
    }
    // An exponent needs a digit after its optional sign, so `1e` and `1e+` fail. In hex, `e` was
    // already taken as a digit, so this is never reached.
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      const char* q = p_ + 1;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q >= end_ || !is_digit(*q)) return fail(ErrorCode::BadNumber, p_, "expected digits in the exponent");
      p_ = q;
      while (p_ < end_ && (is_digit(*p_) || *p_ == '_')) ++p_;
      n.kind = Number::Decimal;
    }
  } else {
    return fail(ErrorCode::BadNumber, n.start, "expected a number, found " + describe_here());
  }
  n.digits_end = p_;
  // The suffix runs over letters, digits and `_`: `5u8` has suffix `u8`, and `5abc` fails as
  // unknown.
  if (p_ < end_ && is_ascii_letter(*p_)) {
    n.suffix_at = p_;
    while (p_ < end_ && (is_ascii_letter(*p_) || is_digit(*p_) || *p_ == '_')) ++p_;
    n.suffix = {n.suffix_at, static_cast<std::size_t>(p_ - n.suffix_at)};
    bool known = false;
    for (std::string_view s : kSuffixes) known = known || s == n.suffix;
    if (!known)
      return fail(ErrorCode::BadNumber, n.suffix_at, "unknown number suffix `" + std::string(n.suffix) + "`");
  }
  return true;
}

namespace {

// Decides whether a number should be lexed: a digit, a point before a digit, or a sign before a
// digit, a point, `i` or `N`. A bare `inf` or `NaN` is left to the caller.
bool number_starts(const char* p, const char* end) {
  if (p >= end) return false;
  const char c = *p;
  const char next = p + 1 < end ? p[1] : '\0';
  if (is_digit(c)) return true;
  if (c == '.') return is_digit(next);
  if (c == '+' || c == '-') return is_digit(next) || next == '.' || next == 'i' || next == 'N';
  return false;
}

// The word must be a whole name: `inf` matches, `inff` does not.
bool word_at(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
  const char* name = nullptr;
  return lex_ident(p, end, name) == p + word.size();
}

}  // namespace

// Returns magnitude and sign separately so one routine serves every integer type, with the range
// taken from IntegerType. For u8 it also takes byte literals: `b'a'` is 97 and `b'\xff'` is 255.
bool Parser::read_integer(const IntegerType& type, std::uint64_t& magnitude, bool& negative) {
  const char* start = p_;
  if (type.name == "u8" && p_ + 1 < end_ && p_[0] == 'b' && p_[1] == '\'') {
    // A byte literal.
    ++p_;
    char32_t c;
    if (!read_char(c, true)) return false;
    if (c > 0xff) return fail(ErrorCode::BadString, start, "a byte literal holds one ASCII character or a `\\x` escape");
    magnitude = c;
    negative = false;
    return true;
  }
  if (!number_starts(p_, end_)) return fail_kind(type.name);
  Number n;
  if (!lex_number(n)) return false;
  if (n.kind != Number::Integer) return fail(ErrorCode::WrongKind, start, "expected " + std::string(type.name) + ", found a float");
  if (!n.suffix.empty() && n.suffix != type.name)
    return fail(ErrorCode::WrongSuffix, n.suffix_at,
                "the suffix `" + std::string(n.suffix) + "` does not name the type " + std::string(type.name));
  auto out_of_range = [&] {
    return fail(ErrorCode::IntegerOutOfRange, start,
                "integer `" + std::string(start, n.digits_end) + "` out of range for " + std::string(type.name));
  };
  std::uint64_t value = 0;
  const auto base = static_cast<std::uint64_t>(n.base);
  for (const char* q = n.digits; q < n.digits_end; ++q) {
    if (*q == '_') continue;
    const auto d = static_cast<std::uint64_t>(digit_value(*q));
    // value * base + d stays within 64 bits exactly when value ≤ (max - d) / base. In base 10,
    // with max 18446744073709551615 and value 1844674407370955161, d = 5 passes and gives the
    // maximum, while d = 6 fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base) return out_of_range();
    value = value * base + d;
  }
  // Signed types allow max_magnitude when negative and one less when positive; unsigned types take
  // a minus sign only on zero. With a max_magnitude of 128, -128 and 127 pass and 128 fails.
  if (n.negative) {
    if (type.is_signed ? value > type.max_magnitude : value != 0) return out_of_range();
  } else {
    if (value > (type.is_signed ? type.max_magnitude - 1 : type.max_magnitude)) return out_of_range();
  }
  magnitude = value;
  // `-0` comes back as zero without a sign.
  negative = n.negative && value != 0;
  return true;
}

template <typename F>
bool Parser::read_float(F& out) {
  constexpr std::string_view name = number_type_name<F>();
  const char* start = p_;
  // A bare `inf` or `NaN` counts as a start here, although number_starts() leaves it out.
  if (!number_starts(p_, end_) && !word_at(p_, end_, "inf") && !word_at(p_, end_, "NaN")) return fail_kind(name);
  Number n;
  if (!lex_number(n)) return false;
  if (!n.suffix.empty() && n.suffix != name)
    return fail(ErrorCode::WrongSuffix, n.suffix_at,
                "the suffix `" + std::string(n.suffix) + "` does not name the type " + std::string(name));
  switch (n.kind) {
    case Number::Infinity:
      out = n.negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
      return true;
    case Number::NotANumber:
      // The sign is kept on NaN, so `-NaN` from write_float reads back as a negative NaN.
      out = std::copysign(std::numeric_limits<F>::quiet_NaN(), n.negative ? F(-1) : F(1));
      return true;
    case Number::Integer:
      // Prefixed integers are summed in 64 bits and converted once; decimal integers such as `3`
      // go through from_chars below like any decimal.
      if (n.base != 10) {
        std::uint64_t value = 0;
        for (const char* q = n.digits; q < n.digits_end; ++q) {
          if (*q == '_') continue;
          const auto d = static_cast<std::uint64_t>(digit_value(*q));
          if (value > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<std::uint64_t>(n.base))
            return fail(ErrorCode::IntegerOutOfRange, start, "integer literal out of range for " + std::string(name));
          value = value * static_cast<std::uint64_t>(n.base) + d;
        }
        out = n.negative ? -static_cast<F>(value) : static_cast<F>(value);
        return true;
      }
      break;
    case Number::Decimal:
      break;
  }
  // Decimal text: the digits without underscores, converted with one rounding to the nearest
  // value of the type.
  scratch_.clear();
  if (n.negative) scratch_ += '-';
  for (const char* q = n.digits; q < n.digits_end; ++q)
    if (*q != '_') scratch_ += *q;
  F value{};
  const auto [ptr, ec] = std::from_chars(scratch_.data(), scratch_.data() + scratch_.size(), value);
  // from_chars reports overflow and underflow alike. lead is the power of ten of the first nonzero
  // digit; when lead + exponent ≥ 0 the value is at least 1, so it overflowed. `1234.5e400` has
  // lead 3 and total 403, giving infinity. `0.0012e-400` has its point at 1 and first digit at 4,
  // so lead -3 and total -403, giving zero.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the type's range: the nearest value is an infinity, below it a zero. The decimal
    // exponent of the leading significant digit tells which.
    long long exponent = 0;
    const std::size_t e = scratch_.find_first_of("eE");
    if (e != std::string::npos) {
      const char* q = scratch_.data() + e + 1;
      const bool neg_exp = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      // Stops adding digits once the exponent reaches 100000, so a long exponent cannot overflow;
      // an exponent that large decides the side anyway.
      for (; q < scratch_.data() + scratch_.size() && exponent < 100000; ++q) exponent = exponent * 10 + (*q - '0');
      if (neg_exp) exponent = -exponent;
    }
    std::string_view mantissa(scratch_.data(), e == std::string::npos ? scratch_.size() : e);
    if (n.negative) mantissa.remove_prefix(1);
    const auto point = static_cast<long long>(std::min(mantissa.find('.'), mantissa.size()));
    const std::size_t first_digit = mantissa.find_first_of("123456789");
    const auto first = static_cast<long long>(first_digit);
    const long long lead = first < point ? point - first - 1 : point - first;
    const bool huge = first_digit != std::string_view::npos && lead + exponent >= 0;
    const F magnitude = huge ? std::numeric_limits<F>::infinity() : F(0);
    out = n.negative ? -magnitude : magnitude;
    return true;
  }
  // Text that from_chars does not read to its end is reported as malformed.
  if (ec != std::errc{} || ptr != scratch_.data() + scratch_.size())
    return fail(ErrorCode::BadNumber, start, "malformed number");
  out = value;
  return true;
}

bool Parser::read_f32(float& out) { return read_float(out); }
bool Parser::read_f64(double& out) { return read_float(out); }

bool Parser::read_bool(bool& out) {
  const char* at = p_;
  const std::string_view word = ident();
  if (word == "true") {
    out = true;
    return true;
  }
  if (word == "false") {
    out = false;
    return true;
  }
  // Goes back so the error names the word found there.
  p_ = at;
  return fail_kind("a boolean");
}

// ---------------------------------------------------------------------------------------------
// Strings, characters, bytes

bool Parser::read_escape(char32_t& out, bool byte_string) {
  const char* at = p_;
  ++p_;  // the backslash
  if (p_ >= end_) return fail(ErrorCode::BadEscape, at, "unfinished escape");
  const char c = *p_++;
  switch (c) {
    case '"': out = '"'; return true;
    case '\'': out = '\''; return true;
    case '\\': out = '\\'; return true;
    case '0': out = 0; return true;
    case 'n': out = '\n'; return true;
    case 'r': out = '\r'; return true;
    case 't': out = '\t'; return true;
    case 'x': {
      if (end_ - p_ < 2 || hex_value(p_[0]) < 0 || hex_value(p_[1]) < 0)
        return fail(ErrorCode::BadEscape, at, "a `\\x` escape takes two hex digits");
      out = static_cast<char32_t>(hex_value(p_[0]) * 16 + hex_value(p_[1]));
      p_ += 2;
      if (!byte_string && out > 0x7f) return fail(ErrorCode::BadEscape, at, "a `\\x` escape in a string is at most 7f");
      return true;
    }
    case 'u': {
      if (byte_string) return fail(ErrorCode::BadEscape, at, "a byte string holds no `\\u` escape");
      if (!eat('{')) return fail(ErrorCode::BadEscape, at, "a `\\u` escape is written `\\u{...}`");
      char32_t value = 0;
      int count = 0;
      while (p_ < end_ && hex_value(*p_) >= 0 && count < 6) {
        value = value * 16 + static_cast<char32_t>(hex_value(*p_));
        ++p_;
        ++count;
      }
      if (count == 0 || !eat('}')) return fail(ErrorCode::BadEscape, at, "a `\\u` escape takes one to six hex digits in braces");
      if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return fail(ErrorCode::BadEscape, at, "a `\\u` escape names no Unicode scalar value");
      out = value;
      return true;
    }
    default:
      return fail(ErrorCode::BadEscape, at, "unknown escape `\\" + std::string(1, c) + "`");
  }
}

// Runs without a quote or backslash are copied in one step, raw bytes included. An escape is
// appended as UTF-8 in text strings and as a single byte in byte strings.
bool Parser::read_quoted(std::string& out, bool byte_string) {
  const char* start = p_;
  ++p_;  // the opening quote
  for (;;) {
    const char* q = p_;
    while (q < end_ && *q != '"' && *q != '\\') ++q;
    out.append(p_, q);
    p_ = q;
    if (p_ >= end_) return fail(ErrorCode::BadString, start, byte_string ? "unterminated byte string" : "unterminated string");
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    char32_t c;
    if (!read_escape(c, byte_string)) return false;
    if (byte_string)
      out += static_cast<char>(c);
    else
      unicode::append_utf8(out, c);
  }
}

// `prefix` is 1 for `r` and 2 for `br`. The string ends at the first quote followed by as many `#`
// as opened it, so `r#"a"b"#` holds `a"b`.
bool Parser::read_raw(std::string& out, std::size_t prefix) {
  const char* start = p_;
  p_ += prefix;
  std::size_t hashes = 0;
  while (p_ < end_ && *p_ == '#') {
    ++hashes;
    ++p_;
  }
  ++p_;  // the opening quote, which is_raw_string_start() has seen
  for (const char* q = p_; q < end_; ++q) {
    if (*q != '"') continue;
    std::size_t k = 0;
    while (k < hashes && q + 1 + k < end_ && q[1 + k] == '#') ++k;
    if (k == hashes) {
      out.append(p_, q);
      p_ = q + 1 + hashes;
      return true;
    }
  }
  p_ = end_;
  return fail(ErrorCode::BadString, start, "unterminated raw string");
}

bool Parser::read_string(std::string& out) {
  out.clear();
  if (peek() == '"') return read_quoted(out, false);
  if (is_raw_string_start(0)) return read_raw(out, 1);
  return fail_kind("a string");
}

// Accepts `b"..."` and `br"..."`, reads into scratch_ and then copies the bytes into `out`.
bool Parser::read_byte_string(Bytes& out) {
  if (peek() != 'b' || !(p_ + 1 < end_ && (p_[1] == '"' || is_raw_string_start(1)))) return fail_kind("a byte string");
  scratch_.clear();
  bool ok;
  if (p_[1] == '"') {
    ++p_;
    ok = read_quoted(scratch_, true);
  } else {
    ok = read_raw(scratch_, 2);
  }
  if (!ok) return false;
  // An empty string leaves both buffers without storage: memcpy must not see their null pointers.
  out.resize(scratch_.size());
  if (!scratch_.empty()) std::memcpy(out.data(), scratch_.data(), scratch_.size());
  return true;
}

// With `byte` set the caller has already stepped past `b`, so errors point at the `b`. Exactly one
// character must stand between the quotes; `''` and `'ab'` fail.
bool Parser::read_char(char32_t& out, bool byte) {
  const char* start = byte ? p_ - 1 : p_;
  if (!eat('\'')) return fail_kind("a character");
  if (p_ >= end_) return fail(ErrorCode::BadString, start, "unterminated character literal");
  if (*p_ == '\\') {
    if (!read_escape(out, byte)) return false;
  } else if (*p_ == '\'') {
    return fail(ErrorCode::BadString, start, "empty character literal");
  } else {
    std::size_t i = 0;
    out = unicode::decode_utf8({p_, static_cast<std::size_t>(end_ - p_)}, i);
    p_ += i;
    if (byte && out > 0x7f) return fail(ErrorCode::BadString, start, "a byte literal holds one ASCII character or a `\\x` escape");
  }
  if (!eat('\'')) return fail(ErrorCode::BadString, start, "a character literal holds exactly one character");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Skipping values of undeclared fields

bool Parser::skip_value() {
  // Each skipped value counts one nesting level, so a deeply nested undeclared value meets the
  // same limit as any other.
  if (!enter() || !skip_value_inner()) return false;
  leave();
  return true;
}

bool Parser::skip_value_inner() {
  if (p_ >= end_) return fail_kind("a value");
  const char c = *p_;
  const char next = p_ + 1 < end_ ? p_[1] : '\0';
  // A parenthesised body, a list or a map adds one more level on top of skip_value's, so `[1]`
  // uses two levels and its element a third.
  switch (c) {
    case '(': {
      if (!enter()) return false;
      ++p_;
      if (!skip_paren_body()) return false;
      leave();
      return true;
    }
    case '[':
      return skip_sequence(']', false);
    case '{':
      return skip_sequence('}', true);
    case '"':
      scratch_.clear();
      return read_quoted(scratch_, false);
    case '\'': {
      char32_t ch;
      return read_char(ch);
    }
    default:
      break;
  }
  if (c == 'b' && next == '\'') {
    std::uint64_t magnitude;
    bool negative;
    // A byte literal is read as a u8, so its form is checked and not just passed over.
    return read_integer(integer_type<std::uint8_t>(), magnitude, negative);
  }
  if (c == 'b' && (next == '"' || is_raw_string_start(1))) {
    Bytes bytes;
    return read_byte_string(bytes);
  }
  if (c == 'r' && is_raw_string_start(0)) {
    scratch_.clear();
    return read_raw(scratch_, 1);
  }
  if (number_starts(p_, end_)) {
    Number n;
    return lex_number(n);
  }
  // Any name is accepted here: a flag, `None`, a unit variant, or a name before its payload such
  // as `Some(3)` or `Point(x: 1)`.
  if (ident().empty()) return fail_kind("a value");
  // A name alone (a flag, `None`, a unit variant) or followed by its payload in parentheses.
  const char* after = p_;
  if (!skip_ws()) return false;
  if (peek() != '(') {
    p_ = after;
    return true;
  }
  if (!enter()) return false;
  ++p_;
  if (!skip_paren_body()) return false;
  leave();
  return true;
}

// Whether the body holds named fields (`x: 1, y: 2`) or positional values (`1, 2`) is decided
// once, from the first entry. A trailing comma before `)` is allowed, and a quoted field name gets
// its own error.
bool Parser::skip_paren_body() {
  if (!skip_ws()) return false;
  if (eat(')')) return true;
  const bool named = named_field_follows();
  for (;;) {
    if (named) {
      if (peek() == '"') return fail(ErrorCode::QuotedFieldName, p_, "a field name is written without quotes");
      if (ident().empty()) return fail_field_name();
      if (!skip_ws()) return false;
      if (!eat(':')) return fail(ErrorCode::ExpectedColon, p_, "expected `:` after the field name");
      if (!skip_ws()) return false;
    }
    if (!skip_value() || !skip_ws()) return false;
    if (eat(',')) {
      if (!skip_ws()) return false;
      if (eat(')')) return true;
      continue;
    }
    if (eat(')')) return true;
    return fail_closing(')');
  }
}

bool Parser::skip_sequence(char closer, bool map) {
  if (!enter()) return false;
  ++p_;
  for (;;) {
    if (!skip_ws()) return false;
    if (eat(closer)) break;
    if (!skip_value() || !skip_ws()) return false;
    if (map) {
      if (!eat(':')) return fail(ErrorCode::ExpectedColon, p_, "expected `:` after the map key");
      if (!skip_ws() || !skip_value() || !skip_ws()) return false;
    }
    if (eat(',')) continue;
    // A value followed directly by the closer loops back so the closer is eaten at the top; a
    // trailing comma works the same way. Map entries must have the form `key: value`.
    if (peek() == closer) continue;
    return fail_closing(closer);
  }
  leave();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::write_unsigned(std::uint64_t v) {
  // 24 bytes hold the 20 digits of the largest uint64.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::write_signed(std::int64_t v) {
  // The 20 characters of -9223372036854775808 fit.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

namespace {

// The shortest decimal that reads back to the same value, in positional notation, with ".0"
// when it has no fraction: 1 is "1.0", 1e-7 is "0.0000001", 1e20 is "100000000000000000000.0".
template <typename F>
void write_float(std::string& out, F v) {
  if (std::isnan(v)) {
    out += std::signbit(v) ? "-NaN" : "NaN";
    return;
  }
  // Negative zero keeps its sign and is written `-0.0`.
  if (std::signbit(v)) out += '-';
  v = std::fabs(v);
  if (std::isinf(v)) {
    out += "inf";
    return;
  }
  if (v == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back to the same
  // value, and these are then laid out positionally. `1234.5` comes out as `1.2345e+03`: digits
  // 12345, exponent 3, so `1234.5`. `1.5e-07` becomes `0.`, six zeros, then `15`.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = s.find('e');
  std::string_view exp_text = s.substr(e + 1);
  // from_chars takes a minus sign but not a plus, so the plus is dropped.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  char digits[64];
  std::size_t count = 0;
  for (char c : s.substr(0, e))
    if (c != '.') digits[count++] = c;
  if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (count <= int_len) {
      out.append(digits, count);
      out.append(int_len - count, '0');
      out += ".0";
    } else {
      out.append(digits, int_len);
      out += '.';
      out.append(digits + int_len, count - int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
  }
}

// Appends one character of a quoted text, escaped where the notation's writer escapes it.
void write_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '"': out += quote == '"' ? "\\\"" : "\""; return;
    case '\'': out += "\\'"; return;
    case '\\': out += "\\\\"; return;
    case 0: out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (unicode::needs_escape(c)) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
    return;
  }
  unicode::append_utf8(out, c);
}

}  // namespace

void Writer::write_f32(float v) { write_float(out_, v); }
void Writer::write_f64(double v) { write_float(out_, v); }

void Writer::write_string(std::string_view v) {
  out_ += '"';
  // A text that is not well-formed UTF-8 shows each ill-formed byte as U+FFFD.
  const std::optional<std::size_t> bad = unicode::invalid_utf8_offset(v);
  std::size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    // Printable ASCII other than quotes and backslash is copied directly.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '\'') {
      out_ += c;
      ++i;
      continue;
    }
    // This runs only when the text holds ill-formed UTF-8 somewhere. A byte at which no valid
    // sequence starts (offset 0 within the next four bytes) becomes one U+FFFD and is stepped
    // over; any other byte starts a character that is decoded whole.
    if (bad && unicode::invalid_utf8_offset(v.substr(i, 4)).value_or(4) == 0) {
      write_escaped(out_, 0xfffd, '"');
      ++i;
      continue;
    }
    write_escaped(out_, unicode::decode_utf8(v, i), '"');
  }
  out_ += '"';
}

// `'` is written as `'\''`, while `"` stays `'"'`.
void Writer::write_char(char32_t v) {
  out_ += '\'';
  write_escaped(out_, v, '\'');
  out_ += '\'';
}

// Printable ASCII, `'` included, is written as it is, and the usual escapes cover quote,
// backslash, NUL, tab and line ends. Every other byte becomes `\x` with two lowercase hex digits,
// so 0xff is `\xff`.
void Writer::write_bytes(const Bytes& v) {
  out_ += "b\"";
  for (std::byte b : v) {
    const auto c = static_cast<unsigned char>(b);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case 0: out_ += "\\0"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out_ += static_cast<char>(c);
        } else {
          constexpr char kHex[] = "0123456789abcdef";
          out_ += "\\x";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 15];
        }
    }
  }
  out_ += '"';
}

}  // namespace base::notation::detail
