// libvirid/season.hpp
// The season of one garden day: four smooth intensities that follow a cycle of about 43 days and
// four start flags that mark the first days of each season in a cycle of 50 days. The branch
// weights of the bud phase read them. Computed once per step from the day number.
#pragma once

#include <cstdint>

#include "libvirid/params/expression.hpp"

namespace libvirid::garden {

struct Season : params::expression::SeasonVariables {
  // Day `t`: with φ = 0.145 t + 0.9 each intensity is clamp(2.2 sin(φ + k π/2) − 0.7, 0, 1)
  // (k = 0 spring … 3 winter); with d = t mod 50 the flags are 1 for d in [0, 3), [13, 16),
  // [25, 28) and [37, 40) respectively, else 0.
  static Season at(std::uint64_t t);
};

}  // namespace libvirid::garden
