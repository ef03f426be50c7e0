/*
 * Computes the sun's azimuth and altitude for an instant and place. position turns the time into
 * days since J2000, derives the mean anomaly and from it the ecliptic longitude, converts that to
 * declination and right ascension, and takes the hour angle from the local sidereal time. The
 * helpers are pure and share only the constants.
 */
#include "base/sun.hpp"

#include <cmath>
#include <numbers>

namespace base::sun {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180.0;
constexpr double kDayMs = 1000.0 * 60.0 * 60.0 * 24.0;
constexpr double kJ1970 = 2440588.0;  // Julian day of the Unix epoch (at noon)
constexpr double kJ2000 = 2451545.0;  // Julian day of 2000-01-01 12:00
// The earth's axial tilt in radians, used by both equatorial conversions.
constexpr double kObliquity = kRad * 23.4397;

// Days since J2000.0 at the given instant.
double days_since_j2000(std::int64_t unix_ms) { return static_cast<double>(unix_ms) / kDayMs - 0.5 + kJ1970 - kJ2000; }

double right_ascension(double l, double b) {
  return std::atan2(std::sin(l) * std::cos(kObliquity) - std::tan(b) * std::sin(kObliquity), std::cos(l));
}

double declination(double l, double b) {
  return std::asin(std::sin(b) * std::cos(kObliquity) + std::cos(b) * std::sin(kObliquity) * std::sin(l));
}

double sidereal_time(double d, double lw) { return kRad * (280.16 + 360.9856235 * d) - lw; }

double solar_mean_anomaly(double d) { return kRad * (357.5291 + 0.98560028 * d); }

double ecliptic_longitude(double m) {
  const double centre = kRad * (1.9148 * std::sin(m) + 0.02 * std::sin(2.0 * m) + 0.0003 * std::sin(3.0 * m));
  const double perihelion = kRad * 102.9372;
  // The equation of centre corrects the mean anomaly; adding the perihelion longitude and half a
  // turn gives the sun's ecliptic longitude.
  return m + centre + perihelion + kPi;
}

}  // namespace

Position position(std::int64_t unix_ms, double lat_deg, double lng_deg) {
  // West longitude in radians, so an east-positive input is negated.
  const double lw = kRad * -lng_deg;
  const double phi = kRad * lat_deg;
  // At unix_ms 0 this is 0 − 0.5 + 2440588 − 2451545 = −10957.5 days.
  const double d = days_since_j2000(unix_ms);
  const double l = ecliptic_longitude(solar_mean_anomaly(d));
  // The sun's ecliptic latitude is taken as 0.
  const double dec = declination(l, 0.0);
  const double ra = right_ascension(l, 0.0);
  // Hour angle: local sidereal time minus right ascension.
  const double h = sidereal_time(d, lw) - ra;
  // The formulas measure the azimuth from south, turning west; half a turn measures it from north.
  const double azimuth = std::atan2(std::sin(h), std::cos(h) * std::sin(phi) - std::tan(dec) * std::cos(phi));
  const double altitude = std::asin(std::sin(phi) * std::sin(dec) + std::cos(phi) * std::cos(dec) * std::cos(h));
  return {azimuth + kPi, altitude};
}

}  // namespace base::sun
