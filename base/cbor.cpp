#include "base/cbor.hpp"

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

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  const Utf8Lead lead = utf8_lead(static_cast<std::uint8_t>(s[0]));
  if (lead.need < 0 || s.size() <= static_cast<std::size_t>(lead.need)) return lead.need == 0 ? 1 : 0;
  std::uint8_t lo = lead.lo, hi = lead.hi;
  for (int i = 1; i <= lead.need; ++i) {
    const auto c = static_cast<std::uint8_t>(s[static_cast<std::size_t>(i)]);
    if (c < lo || c > hi) return 0;
    lo = 0x80;
    hi = 0xbf;
  }
  return static_cast<std::size_t>(lead.need) + 1;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = utf8_sequence(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const std::size_t n = utf8_sequence(bytes);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out += bytes.substr(0, n);
      bytes.remove_prefix(n);
    }
  }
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
  if (!owner.empty()) {
    s += owner;
    s += "::";
  }
  s += name;
  return s;
}

std::string RecordTexts::length_text(std::size_t fields) const {
  return name_text() + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace base::cbor::detail
