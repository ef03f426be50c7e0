// Writes data/textures/BlueNoise470.png: a 470 x 470 tileable blue-noise threshold map made with
// the void-and-cluster method, one 8-bit grey channel. Every pixel gets a rank in the order in
// which a binary pattern with evenly spread ones is built up pixel by pixel (each new one goes
// into the largest void); the grey value is the rank scaled to 0..255, so thresholding the
// image at any level gives evenly spread points without low-frequency clumps.
//
// The output is the same on every run (a fixed seed). Build and run from the repository root:
//   g++ -O2 -std=c++20 -I/usr/include/stb tools/gen_blue_noise.cpp -o /tmp/gen_blue_noise
//   /tmp/gen_blue_noise [OUTPUT_FILE]     (default: data/textures/BlueNoise470.png)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

constexpr int kSide = 470;
constexpr int kCount = kSide * kSide;
constexpr double kSigma = 1.5;
constexpr int kRadius = 6;            // the energy kernel is cut off beyond this many pixels
constexpr int kInitialOnes = kCount / 10;

// A segment tree that finds the index of the smallest value.
class MinTree {
 public:
  explicit MinTree(int n) : size_(1) {
    while (size_ < n) size_ *= 2;
    values_.assign(2 * size_, std::numeric_limits<double>::infinity());
    index_.assign(2 * size_, 0);
    for (int i = 0; i < size_; ++i) index_[size_ + i] = i;
    for (int i = size_ - 1; i > 0; --i) pull(i);
  }
  void set(int i, double v) {
    int at = size_ + i;
    values_[at] = v;
    for (at /= 2; at > 0; at /= 2) pull(at);
  }
  int argmin() const { return index_[1]; }

 private:
  void pull(int i) {
    const int l = 2 * i, r = 2 * i + 1;
    const bool left = values_[l] <= values_[r];
    values_[i] = left ? values_[l] : values_[r];
    index_[i] = left ? index_[l] : index_[r];
  }
  int size_;
  std::vector<double> values_;
  std::vector<int> index_;
};

// The energy of every pixel from the ones of a pattern, kept in step as ones come and go, with
// the largest void (least energy among zeros) and the tightest cluster (most energy among ones).
class Field {
 public:
  Field() : energy_(kCount, 0.0), one_(kCount, false), voids_(kCount), clusters_(kCount) {
    for (int dy = -kRadius; dy <= kRadius; ++dy)
      for (int dx = -kRadius; dx <= kRadius; ++dx)
        kernel_.push_back(std::exp(-(dx * dx + dy * dy) / (2.0 * kSigma * kSigma)));
    for (int i = 0; i < kCount; ++i) refresh(i);
  }
  void flip(int p) {
    one_[p] = !one_[p];
    const double sign = one_[p] ? 1.0 : -1.0;
    const int px = p % kSide, py = p / kSide;
    int k = 0;
    for (int dy = -kRadius; dy <= kRadius; ++dy)
      for (int dx = -kRadius; dx <= kRadius; ++dx, ++k) {
        const int q = ((py + dy + kSide) % kSide) * kSide + (px + dx + kSide) % kSide;
        energy_[q] += sign * kernel_[static_cast<std::size_t>(k)];
        refresh(q);
      }
    refresh(p);
  }
  bool one(int p) const { return one_[p]; }
  int largest_void() const { return voids_.argmin(); }
  int tightest_cluster() const { return clusters_.argmin(); }

 private:
  void refresh(int p) {
    const double inf = std::numeric_limits<double>::infinity();
    voids_.set(p, one_[p] ? inf : energy_[p]);
    clusters_.set(p, one_[p] ? -energy_[p] : inf);
  }
  std::vector<double> kernel_;
  std::vector<double> energy_;
  std::vector<bool> one_;
  MinTree voids_;
  MinTree clusters_;
};

// A small fixed-seed generator (SplitMix64), so the picture never changes.
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : "data/textures/BlueNoise470.png";
  std::uint64_t seed = 470;

  // The initial pattern: random ones, then relaxed by moving the tightest cluster's one into
  // the largest void until that move would put it straight back.
  Field initial;
  for (int placed = 0; placed < kInitialOnes;) {
    const int p = static_cast<int>(next(seed) % kCount);
    if (!initial.one(p)) {
      initial.flip(p);
      ++placed;
    }
  }
  for (;;) {
    const int cluster = initial.tightest_cluster();
    initial.flip(cluster);
    const int hole = initial.largest_void();
    if (hole == cluster) {
      initial.flip(cluster);
      break;
    }
    initial.flip(hole);
  }
  std::vector<bool> pattern(kCount);
  for (int i = 0; i < kCount; ++i) pattern[i] = initial.one(i);

  std::vector<int> rank(kCount, -1);
  // The initial ones, ranked from the last down by taking away the tightest cluster each time.
  {
    Field field;
    for (int i = 0; i < kCount; ++i)
      if (pattern[i]) field.flip(i);
    for (int r = kInitialOnes - 1; r >= 0; --r) {
      const int p = field.tightest_cluster();
      field.flip(p);
      rank[p] = r;
    }
  }
  // The rest, ranked upwards by filling the largest void each time.
  {
    Field field;
    for (int i = 0; i < kCount; ++i)
      if (pattern[i]) field.flip(i);
    for (int r = kInitialOnes; r < kCount; ++r) {
      const int p = field.largest_void();
      field.flip(p);
      rank[p] = r;
    }
  }

  std::vector<std::uint8_t> pixels(kCount);
  for (int i = 0; i < kCount; ++i) pixels[i] = static_cast<std::uint8_t>(static_cast<long>(rank[i]) * 256 / kCount);
  if (!stbi_write_png(output.c_str(), kSide, kSide, 1, pixels.data(), kSide)) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("wrote %s\n", output.c_str());
  return 0;
}
