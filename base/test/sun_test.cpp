#include "base/sun.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

struct SunCase {
  const char* what;
  std::int64_t unix_ms;
  double lat, lng;
  double azimuth, altitude;  // radians; azimuth from north
  double tolerance;
};

TEST(Sun, PositionsMatchTheFormulas) {
  const SunCase cases[] = {
      // The reference values published with the formulas (2013-03-05 00:00 UTC near Kyiv),
      // whose azimuth from south is −2.5003175907168385.
      {"published reference", 1362441600000, 50.5, 30.5, -2.5003175907168385 + kPi, -0.7000406838781611, 1e-9},
      // Midsummer noon at 42° N on the prime meridian: due south, 90° − 42° + a declination of
      // about 23.1°.
      {"summer noon", 1718107200000, 42.0, 0.0, 180.0 * kDeg, 71.1 * kDeg, 0.2 * kDeg},
      // The March equinox at noon on the equator: nearly overhead (any azimuth).
      {"equinox noon", 1710936000000, 0.0, 0.0, -1.0, 88.0 * kDeg, 0.3 * kDeg},
      // The start of the light sampling day: low in the east-north-east.
      {"summer morning", 1718087040000, 42.0, 0.0, 76.06 * kDeg, 19.51 * kDeg, 0.01 * kDeg},
  };
  for (const SunCase& c : cases) {
    SCOPED_TRACE(c.what);
    const base::sun::Position p = base::sun::position(c.unix_ms, c.lat, c.lng);
    if (c.azimuth >= 0.0) {
      EXPECT_NEAR(p.azimuth, c.azimuth, c.tolerance);
    }
    EXPECT_NEAR(p.altitude, c.altitude, c.tolerance);
  }
}

TEST(Sun, MorningIsEastAndEveningIsWest) {
  const base::sun::Position morning = base::sun::position(1718087040000, 42.0, 0.0);
  const base::sun::Position evening = base::sun::position(1718129152000, 42.0, 0.0);
  EXPECT_GT(morning.azimuth, 0.0);
  EXPECT_LT(morning.azimuth, kPi);
  EXPECT_GT(evening.azimuth, kPi);
  EXPECT_LT(evening.azimuth, 2.0 * kPi);
  EXPECT_GT(morning.altitude, 0.0);
  EXPECT_GT(evening.altitude, 0.0);
}

}  // namespace
