// base/noise.hpp
// Gradient (Perlin) noise and fractal Brownian motion over it, in 2-D and 3-D. The world generator
// and the relief of soil and walkway blocks use it. A source is a permutation table derived from
// a 32-bit seed, so equal seeds give equal noise on every machine. Values are computed in double
// precision. Immutable once built: safe to share between threads.
#pragma once

#include <array>
#include <cstdint>

namespace base::noise {

// One Perlin source: improved gradient noise with a seeded permutation. Output is roughly in
// [-1, 1] and 0 at every integer lattice point.
class Perlin {
 public:
  explicit Perlin(std::uint32_t seed);

  double get2(double x, double y) const;
  double get3(double x, double y, double z) const;

 private:
  std::array<std::uint8_t, 512> perm_{};
};

// Fractal Brownian motion over six Perlin sources seeded seed, seed + 1, ..., seed + 5 (wrapping).
// fbm(p) = (sum over octaves i of persistence^i * perlin_i(p * frequency * lacunarity^i)) / scale.
class Fbm {
 public:
  static constexpr int kOctaves = 6;
  static constexpr double kDefaultLacunarity = 2.0943951023931953;  // 2*pi/3
  static constexpr double kDefaultPersistence = 0.5;
  static constexpr double kDefaultScale = 0.984375;  // 1 - 0.5^6

  explicit Fbm(std::uint32_t seed, double frequency = 1.0, double lacunarity = kDefaultLacunarity,
               double persistence = kDefaultPersistence, double scale = kDefaultScale);

  double get2(double x, double y) const;
  double get3(double x, double y, double z) const;

 private:
  struct Octave {
    Perlin source;
    double frequency;
    double amplitude;
  };
  std::array<Octave, kOctaves> octaves_;
  double scale_;
};

}  // namespace base::noise
