/*
 * Turns key positions into their reflected names, and whole keys into compact one-line
 * record-notation text, through the base helpers.
 */
#include "app/input/key.hpp"

#include "base/notation.hpp"

namespace app::input {

std::string_view key_position_name(KeyPosition position) { return base::reflect::variant_name(position); }

std::string key_text(const Key& key) {
  return base::notation::write(key, base::notation::WriteSettings{.pretty = false});
}

}  // namespace app::input
