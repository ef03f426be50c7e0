// base/sun.hpp
// Where the sun stands in the sky at a given time and place, by the SunCalc formulas (a mean
// solar model good to a fraction of a degree over centuries around 2000). Pure functions.
#pragma once

#include <cstdint>

namespace base::sun {

// The sun's direction in the sky, in radians.
struct Position {
  double azimuth = 0.0;   // from north, turning east (0 = north, π/2 = east, π = south)
  double altitude = 0.0;  // above the horizon; negative below it
};

// The sun's position at `unix_ms` (milliseconds since 1970-01-01 00:00 UTC) seen from latitude
// `lat_deg` and longitude `lng_deg` (degrees, north and east positive).
Position position(std::int64_t unix_ms, double lat_deg, double lng_deg);

}  // namespace base::sun
