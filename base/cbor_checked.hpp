// base/cbor_checked.hpp
// Records whose stored form must satisfy more than the rules of their fields. A named-field
// record that declares
//   std::optional<std::string> check_stored() const;   // a message when the value is unusable
// is read in its usual form and then checked: a message fails the read with that text, so a
// loaded value is never one that the code using it would trip over. Writing is unchanged.
#pragma once

#include <optional>
#include <string>

#include "base/cbor.hpp"

namespace base::cbor {

template <typename R>
concept CheckedRecord = reflect::Record<R> && (reflect::kind_of<R>() == reflect::Kind::Struct) &&
                        requires(const R& r) {
                          { r.check_stored() } -> std::same_as<std::optional<std::string>>;
                        };

template <CheckedRecord R>
struct Codec<R> {
  static void write(Writer& w, const R& v) { detail::write_fields_map(w, v); }

  static bool read(Reader& r, R& v) {
    if (!detail::read_struct(r, v, {"struct", {}, reflect::RecordTraits<R>::name})) return false;
    if (std::optional<std::string> fault = v.check_stored()) return r.fail(ErrorKind::Custom, std::move(*fault));
    return true;
  }
};

}  // namespace base::cbor
