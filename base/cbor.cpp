/*
 * Builds the error texts of the stored-record codecs: backquoted names, lists of expected names
 * and record descriptions, plus UTF-8 checking and a lossy repair of invalid text.
 */
#include "base/cbor.hpp"

#include "base/unicode.hpp"

namespace base::cbor::detail {

std::string backquoted(std::string_view prefix, std::string_view name) {
  std::string s(prefix);
  s += '`';
  s += name;
  s += '`';
  return s;
}

std::string one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return backquoted({}, n); };
  // Two names read "`a` or `b`"; three or more read "one of `a`, `b`, `c`".
  switch (names.size()) {
    case 0: return "nothing";
    case 1: return quoted(names[0]);
    case 2: return quoted(names[0]) + " or " + quoted(names[1]);
    default: {
      std::string s = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) s += ", ";
        s += quoted(names[i]);
      }
      return s;
    }
  }
}

bool valid_utf8(std::string_view bytes) { return !unicode::invalid_utf8_offset(bytes).has_value(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Each invalid byte becomes U+FFFD, and scanning resumes one byte past it; the bytes before it
  // are copied unchanged.
  while (const auto bad = unicode::invalid_utf8_offset(bytes)) {
    out += bytes.substr(0, *bad);
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(*bad + 1);
  }
  out += bytes;
  return out;
}

bool unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names) {
  std::string msg = backquoted("unknown variant ", name) + ", ";
  msg += names.empty() ? "there are no variants" : "expected " + one_of(names);
  return r.fail(ErrorKind::UnknownVariant, std::move(msg));
}

std::string RecordTexts::name_text() const {
  std::string s(kind);
  s += ' ';
  // An empty owner drops the "::" part, giving for example "struct Name".
  if (!owner.empty()) {
    s += owner;
    s += "::";
  }
  s += name;
  return s;
}

std::string RecordTexts::length_text(std::size_t fields) const {
  // One field gives "... with 1 element"; two give "... with 2 elements".
  return name_text() + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace base::cbor::detail
