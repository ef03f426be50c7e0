/*
 * Builds each Perlin source's permutation from a seeded shuffle of 0..255, stored twice over 512
 * entries so that hashing a cell's corners never has to wrap an index. A lookup splits each
 * coordinate into a lattice cell and a fraction, then hashes the cell's corners through the table
 * to pick gradients. It takes each gradient's dot product with the offset to that corner and
 * blends the results with a smoothed fraction. Fbm sums six such sources at rising frequencies and
 * falling amplitudes, then divides by its scale.
 */
#include "base/noise.hpp"

#include <cmath>
#include <utility>

#include "base/numeric.hpp"
#include "base/random.hpp"

namespace base::noise {
namespace {

// The quintic 6t^5 - 15t^4 + 10t^3 is 0 at t = 0, 0.5 at t = 0.5 and 1 at t = 1. Its first and
// second derivatives are zero at both ends, so neighbouring cells join smoothly.
double fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }
double lerp(double t, double a, double b) { return a + t * (b - a); }

// The lattice cell of a coordinate, wrapped to the permutation's period of 256.
int lattice(double v, double& frac) {
  const double f = std::floor(v);
  frac = v - f;
  // The saturating cast keeps huge coordinates from overflowing, and masking with 255 wraps
  // negatives as well: v = -0.3 gives floor -1, frac 0.7 and cell 255.
  return saturating_cast<std::int64_t>(f) & 255;
}

double grad3(std::uint8_t hash, double x, double y, double z) {
  // The twelve edge directions of a cube, with four repeated to fill sixteen.
  switch (hash & 15) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: return -y + z;
    case 10: return y - z;
    case 11: return -y - z;
    case 12: return x + y;
    case 13: return -y + z;
    case 14: return -x + y;
    default: return -y - z;
  }
}

double grad2(std::uint8_t hash, double x, double y) {
  // Eight directions: the axes and the diagonals (diagonals scaled to unit length).
  constexpr double d = 0.7071067811865476;
  switch (hash & 7) {
    case 0: return x;
    case 1: return -x;
    case 2: return y;
    case 3: return -y;
    case 4: return d * (x + y);
    case 5: return d * (-x + y);
    case 6: return d * (x - y);
    default: return d * (-x - y);
  }
}

}  // namespace

Perlin::Perlin(std::uint32_t seed) {
  std::array<std::uint8_t, 256> p{};
  for (int i = 0; i < 256; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  base::random::Rng rng(seed);
  // Fisher-Yates with a multiply-shift bound, so the table is the same with every standard library.
  for (std::uint32_t i = 255; i > 0; --i) {
    // Multiplying a 32-bit draw by i + 1 and keeping the top 32 bits gives j in [0, i]; a draw of
    // 2^31 with i = 255 gives j = 128.
    const auto j = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rng.next_u32()) * (i + 1)) >> 32);
    std::swap(p[i], p[j]);
  }
  // The largest index used is a + 1, where a is at most 255 + 255 = 510, so the second copy covers
  // every corner lookup in get2 and get3.
  for (std::size_t i = 0; i < 512; ++i) perm_[i] = p[i & 255];
}

double Perlin::get2(double x, double y) const {
  double fx = 0, fy = 0;
  const int xi = lattice(x, fx), yi = lattice(y, fy);
  const double u = fade(fx), v = fade(fy);
  const int a = perm_[static_cast<std::size_t>(xi)] + yi;
  const int b = perm_[static_cast<std::size_t>(xi + 1)] + yi;
  const auto h = [&](int i) { return perm_[static_cast<std::size_t>(i)]; };
  // Each corner's gradient is dotted with the offset from that corner: fx and fy from the lower
  // corner, fx - 1 and fy - 1 toward the upper ones. At an integer point u and v are 0 and the
  // offset to g00's corner is zero, which makes the result zero there.
  const double g00 = grad2(h(a), fx, fy), g10 = grad2(h(b), fx - 1, fy);
  const double g01 = grad2(h(a + 1), fx, fy - 1), g11 = grad2(h(b + 1), fx - 1, fy - 1);
  return lerp(v, lerp(u, g00, g10), lerp(u, g01, g11));
}

double Perlin::get3(double x, double y, double z) const {
  double fx = 0, fy = 0, fz = 0;
  const int xi = lattice(x, fx), yi = lattice(y, fy), zi = lattice(z, fz);
  const double u = fade(fx), v = fade(fy), w = fade(fz);
  const auto h = [&](int i) { return perm_[static_cast<std::size_t>(i)]; };
  const int a = h(xi) + yi, aa = h(a) + zi, ab = h(a + 1) + zi;
  const int b = h(xi + 1) + yi, ba = h(b) + zi, bb = h(b + 1) + zi;
  const double x0 = lerp(u, grad3(h(aa), fx, fy, fz), grad3(h(ba), fx - 1, fy, fz));
  const double x1 = lerp(u, grad3(h(ab), fx, fy - 1, fz), grad3(h(bb), fx - 1, fy - 1, fz));
  const double x2 = lerp(u, grad3(h(aa + 1), fx, fy, fz - 1), grad3(h(ba + 1), fx - 1, fy, fz - 1));
  const double x3 = lerp(u, grad3(h(ab + 1), fx, fy - 1, fz - 1), grad3(h(bb + 1), fx - 1, fy - 1, fz - 1));
  // Blends along x first, then y, then z.
  return lerp(w, lerp(v, x0, x1), lerp(v, x2, x3));
}

// The seeds of sources 1 to 5 wrap in 32 bits, so the largest seed gives the following sources 0,
// 1, 2, 3 and 4.
Fbm::Fbm(std::uint32_t seed, double frequency, double lacunarity, double persistence, double scale)
    : octaves_{{{Perlin(seed), 0, 0},
                {Perlin(seed + 1u), 0, 0},
                {Perlin(seed + 2u), 0, 0},
                {Perlin(seed + 3u), 0, 0},
                {Perlin(seed + 4u), 0, 0},
                {Perlin(seed + 5u), 0, 0}}},
      scale_(scale) {
  // With the defaults the amplitudes run 1, 0.5, 0.25, 0.125, 0.0625 and 0.03125, and each
  // octave's frequency is about 2.094 times the one before.
  double f = frequency, a = 1.0;
  for (auto& o : octaves_) {
    o.frequency = f;
    o.amplitude = a;
    f *= lacunarity;
    a *= persistence;
  }
}

double Fbm::get2(double x, double y) const {
  double sum = 0;
  for (const auto& o : octaves_) sum += o.amplitude * o.source.get2(x * o.frequency, y * o.frequency);
  return sum / scale_;
}

double Fbm::get3(double x, double y, double z) const {
  double sum = 0;
  for (const auto& o : octaves_)
    sum += o.amplitude * o.source.get3(x * o.frequency, y * o.frequency, z * o.frequency);
  return sum / scale_;
}

}  // namespace base::noise
