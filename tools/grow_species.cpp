// tools/grow_species.cpp
// Grows each species file given on the command line alone on the test bed of
// libvirid/test/species_trial.hpp (three seeds, the soil at the species' niche moisture), prints
// its organ counts every ten days and writes a picture of the last day: an orthographic view from
// the side and a little above, stems in the species' bark colours, leaves as their part models
// cut out and coloured by the species' leaf texture, flowers in their models' colours, the soil
// and the wall behind, and a ruler of 10 cm marks (long every 50 cm) on the left.
//
// Usage, from the repository root (which holds data/):
//   grow_species [options] data/species/NAME.ron ...
//     --days N      days to grow (60)
//     --seed S      the generator's seed (7, as the shipped-species tests)
//     --every N     print the counts every N days (10)
//     --wet M       soil moisture (the species' niche, species_trial::niche_moisture)
//     --trace       print every day's buds' progress, leaves' light, health and water, roots' health
//     --out FOLDER  where NAME.png and NAME.txt (the printed counts) go (docs/species)
//     --sow N       sow N x N seeds, one voxel apart, across the bed instead of the three
// Exits with 1 when a species file does not read.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "base/random.hpp"
#include "libvirid/test/species_trial.hpp"
#include "libvirid/utility.hpp"
#include "mesh/plant_models.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include "base/stb_warnings.hpp"  // IWYU pragma: keep
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using base::types::Mat4;
using base::types::Vec3;
using Colour = glm::vec3;

constexpr int kWidth = 480;
constexpr int kHeight = 480;

// The mean colour of a picture, weighted by its alpha; `fallback` when it does not read.
Colour mean_colour(const std::filesystem::path& file, Colour fallback) {
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(file.c_str(), &w, &h, &n, 4);
  if (data == nullptr) {
    fmt::print(stderr, "cannot read {}, using a grey\n", file.string());
    return fallback;
  }
  glm::dvec3 sum(0.0);
  double weight = 0.0;
  for (int i = 0; i < w * h; ++i) {
    const double a = data[4 * i + 3] / 255.0;
    sum += a * glm::dvec3(data[4 * i], data[4 * i + 1], data[4 * i + 2]);
    weight += a;
  }
  stbi_image_free(data);
  return weight > 0.0 ? Colour(sum / weight / 255.0) : fallback;
}

// An RGBA picture for the leaves: colour and cut-out.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;

  // The texel at (u, v), wrapped; v = 0 is the top row.
  glm::vec4 at(float u, float v) const {
    const int x = std::clamp(static_cast<int>(u * static_cast<float>(width)), 0, width - 1);
    const int y = std::clamp(static_cast<int>(v * static_cast<float>(height)), 0, height - 1);
    const unsigned char* t = &rgba[4 * (static_cast<std::size_t>(y) * width + x)];
    return glm::vec4(t[0], t[1], t[2], t[3]) / 255.0f;
  }
};

std::optional<Picture> read_picture(const std::filesystem::path& file) {
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(file.c_str(), &w, &h, &n, 4);
  if (data == nullptr) return std::nullopt;
  Picture p{w, h, std::vector<unsigned char>(data, data + 4 * static_cast<std::size_t>(w) * h)};
  stbi_image_free(data);
  return p;
}

Colour vertex_colour(std::uint32_t c) {
  return Colour(static_cast<float>(c & 0xffu), static_cast<float>((c >> 8) & 0xffu), static_cast<float>((c >> 16) & 0xffu)) /
         255.0f;
}

// A z-buffered triangle painter with an orthographic camera.
class Canvas {
 public:
  // A view that shows every point of `points` with a margin, and at least `least` metres across.
  Canvas(const std::vector<Vec3>& points, float least) {
    // The viewer stands on the open side of the wall (-x), looking at it past the plants.
    right_ = glm::normalize(Vec3(1.0f, 0.0f, 0.6f));
    const Vec3 back = glm::normalize(Vec3(-0.6f, 0.55f, 1.0f));  // toward the viewer
    up_ = glm::normalize(glm::cross(back, right_));
    forward_ = -back;
    glm::vec2 lo(1e30f), hi(-1e30f);
    for (const Vec3& p : points) {
      const glm::vec2 q(glm::dot(p, right_), glm::dot(p, up_));
      lo = glm::min(lo, q);
      hi = glm::max(hi, q);
    }
    const glm::vec2 mid = 0.5f * (lo + hi);
    centre_ = mid.x * right_ + mid.y * up_;
    scale_ = static_cast<float>(kWidth) / std::fmax(least, 1.1f * std::fmax(hi.x - lo.x, hi.y - lo.y) + 0.3f);
    colour_.resize(kWidth * kHeight);
    depth_.assign(kWidth * kHeight, 1e30f);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        colour_[y * kWidth + x] = glm::mix(Colour(0.80f, 0.87f, 0.93f), Colour(0.95f, 0.96f, 0.94f), y / float(kHeight));
  }

  // Screen x, y (pixels, y down) and depth of a world point.
  Vec3 project(const Vec3& p) const {
    const Vec3 d = p - centre_;
    return {0.5f * kWidth + glm::dot(d, right_) * scale_, 0.5f * kHeight - glm::dot(d, up_) * scale_,
            glm::dot(d, forward_)};
  }

  float pixels_per_metre() const { return scale_; }

  // A lit triangle: the colour darkened by the angle between its normal and the sun (two-sided);
  // unlit, the colour as it is.
  void triangle(const Vec3& a, const Vec3& b, const Vec3& c, const Colour& colour, bool lit = true) {
    Vec3 n = glm::cross(b - a, c - a);
    const float len = glm::length(n);
    float shade = lit ? 0.75f : 1.0f;
    if (lit && len > 0.0f) {
      n /= len;
      if (glm::dot(n, forward_) > 0.0f) n = -n;
      shade = 0.45f + 0.55f * std::fmax(0.0f, glm::dot(n, sun_));
    }
    flat(project(a), project(b), project(c), colour * shade);
  }

  // A lit triangle coloured by `picture` at the interpolated texture coordinates, left out where
  // the picture's alpha is below a half (a leaf's cut-out).
  void textured(const Vec3& a, const Vec3& b, const Vec3& c, const glm::vec2& ta, const glm::vec2& tb,
                const glm::vec2& tc, const Picture& picture) {
    Vec3 n = glm::cross(b - a, c - a);
    const float len = glm::length(n);
    float shade = 0.75f;
    if (len > 0.0f) {
      n /= len;
      if (glm::dot(n, forward_) > 0.0f) n = -n;
      shade = 0.5f + 0.5f * std::fmax(0.0f, glm::dot(n, sun_));
    }
    raster(project(a), project(b), project(c), [&](float w0, float w1, float w2) -> std::optional<Colour> {
      const glm::vec2 uv = w0 * ta + w1 * tb + w2 * tc;
      const glm::vec4 t = picture.at(uv.x, uv.y);
      if (t.a < 0.5f) return std::nullopt;
      return Colour(t) * shade;
    });
  }

  // A stem piece: a band of `width` metres (at least one pixel) facing the viewer.
  void band(const Vec3& from, const Vec3& to, float width, const Colour& colour) {
    const Vec3 a = project(from), b = project(to);
    glm::vec2 d(b.x - a.x, b.y - a.y);
    const float len = glm::length(d);
    if (len < 1e-4f) return;
    d /= len;
    const float half = 0.5f * std::fmax(width * scale_, 1.2f);
    const Vec3 side(-d.y * half, d.x * half, 0.0f);
    const Colour lit = colour * (0.8f + 0.2f * d.x);
    flat(a - side, a + side, b + side, lit);
    flat(a - side, b + side, b - side, lit);
  }

  // A mark straight on the picture, on top of everything.
  void mark(int x0, int y0, int x1, int y1, const Colour& colour) {
    for (int y = std::max(0, y0); y <= std::min(kHeight - 1, y1); ++y)
      for (int x = std::max(0, x0); x <= std::min(kWidth - 1, x1); ++x) colour_[y * kWidth + x] = colour;
  }

  bool write(const std::filesystem::path& file) const {
    std::vector<unsigned char> rgb(3 * colour_.size());
    for (std::size_t i = 0; i < colour_.size(); ++i)
      for (int k = 0; k < 3; ++k)
        rgb[3 * i + k] = static_cast<unsigned char>(std::clamp(colour_[i][k] * 255.0f + 0.5f, 0.0f, 255.0f));
    return stbi_write_png(file.c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3) != 0;
  }

 private:
  void flat(const Vec3& a, const Vec3& b, const Vec3& c, const Colour& colour) {
    raster(a, b, c, [&](float, float, float) -> std::optional<Colour> { return colour; });
  }

  // Fills the screen triangle a, b, c (x, y in pixels, z depth) where it is nearest; `shade`
  // gets the barycentric weights of a pixel and gives its colour, or none to leave it.
  template <typename Shade>
  void raster(const Vec3& a, const Vec3& b, const Vec3& c, const Shade& shade) {
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area) < 1e-6f) return;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::fmin(a.x, std::fmin(b.x, c.x)))));
    const int x1 = std::min(kWidth - 1, static_cast<int>(std::ceil(std::fmax(a.x, std::fmax(b.x, c.x)))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::fmin(a.y, std::fmin(b.y, c.y)))));
    const int y1 = std::min(kHeight - 1, static_cast<int>(std::ceil(std::fmax(a.y, std::fmax(b.y, c.y)))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
        const float z = w0 * a.z + w1 * b.z + w2 * c.z;
        float& depth = depth_[y * kWidth + x];
        if (z >= depth) continue;
        const std::optional<Colour> colour = shade(w0, w1, w2);
        if (!colour) continue;
        depth = z;
        colour_[y * kWidth + x] = *colour;
      }
  }

  Vec3 centre_{0.0f};
  float scale_ = 1.0f;
  Vec3 right_, up_, forward_;
  Vec3 sun_ = glm::normalize(Vec3(0.3f, 1.0f, 0.5f));
  std::vector<Colour> colour_;
  std::vector<float> depth_;
};

void draw_model(Canvas& canvas, const mesh::DefaultGeometry& g, const Mat4& frame, const Colour* tint) {
  for (std::size_t i = 0; i + 2 < g.indices.size(); i += 3) {
    const auto& a = g.vertices[g.indices[i]];
    const auto& b = g.vertices[g.indices[i + 1]];
    const auto& c = g.vertices[g.indices[i + 2]];
    const auto at = [&](const glm::vec3& p) { return Vec3(frame * glm::vec4(p, 1.0f)); };
    const Colour colour = tint != nullptr ? *tint : vertex_colour(a.color);
    canvas.triangle(at(a.position), at(b.position), at(c.position), colour);
  }
}

void draw(const libvirid::plant::species::Species& s, const mesh::PlantLocalGeometry& models, std::uint32_t day,
          const std::filesystem::path& file) {
  using libvirid::plant::stem::Stem;
  using libvirid::plant::stem::StemIndex;
  const auto& p = s.params;
  const Colour young = mean_colour("data/textures/" + p.textures.young_bark + "_basecolor.png", Colour(0.4f, 0.5f, 0.2f));
  const Colour old = mean_colour("data/textures/" + p.textures.old_bark + "_basecolor.png", Colour(0.4f, 0.3f, 0.2f));
  const std::string leaf_file = "data/textures/" + p.textures.leaf + "/" + p.textures.leaf + "_top_albedo_damage.png";
  const std::optional<Picture> leaf_picture = read_picture(leaf_file);
  const Colour leaf = mean_colour(leaf_file, Colour(0.3f, 0.5f, 0.2f));

  // Frame the seeds and every stem tip, leaf and flower.
  std::vector<Vec3> points;
  for (int i = 0; i < species_trial::kSeeds; ++i) points.push_back(species_trial::seed_position(i));
  s.stems.for_each([&](StemIndex, const Stem& st) { points.emplace_back(st.transform[3]); });
  for (const auto& l : s.leaves) points.emplace_back(l.transform[3]);
  for (const auto& f : s.flowers) points.emplace_back(f.transform[3]);
  std::erase_if(points, [](const Vec3& q) { return !std::isfinite(q.x + q.y + q.z); });
  Canvas canvas(points, 0.5f);
  const Vec3 seed = species_trial::seed_position();

  // The soil and the wall, as far as the picture reaches.
  const float k = base::types::kVoxelSize;
  const float span = static_cast<float>(species_trial::kSize) * k;
  const float ground = static_cast<float>(species_trial::kSoil) * k;
  const Colour soil(0.36f, 0.27f, 0.18f), concrete(0.78f, 0.78f, 0.75f);
  canvas.triangle({0, ground, 0}, {span, ground, 0}, {span, ground, span}, soil);
  canvas.triangle({0, ground, 0}, {span, ground, span}, {0, ground, span}, soil);
  const float wx = static_cast<float>(species_trial::kWallX) * k;
  const float wy = ground + static_cast<float>(species_trial::kWallHeight) * k;
  canvas.triangle({wx, ground, 0}, {wx, wy, 0}, {wx, wy, span}, concrete, false);
  canvas.triangle({wx, ground, 0}, {wx, wy, span}, {wx, ground, span}, concrete, false);

  s.stems.for_each([&](StemIndex key, const Stem& st) {
    const StemIndex* parent = libvirid::forest::parent_node(s.stems.relatives_of(key).parent);
    if (parent == nullptr) return;
    const Vec3 from(s.stems[*parent].transform[3]), to(st.transform[3]);
    const float age = std::fmin(1.0f, st.radius / 0.02f);
    canvas.band(from, to, 2.0f * st.radius, glm::mix(young, old, age) * (st.alive ? 1.0f : 0.7f));
  });
  if (!models.leaf.empty())
    for (std::size_t i = 0; i < s.leaves.size(); ++i) {
      const auto& l = s.leaves[i];
      // The model lies along +Z from its petiole end with its face up: +Z goes along the leaf.
      Mat4 frame = l.transform;
      frame[2] = -frame[2];
      const mesh::DefaultGeometry& g = models.leaf[i % models.leaf.size()].front();
      if (!leaf_picture) {
        draw_model(canvas, g, frame, &leaf);
        continue;
      }
      for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
        const auto& va = g.vertices[g.indices[t]];
        const auto& vb = g.vertices[g.indices[t + 1]];
        const auto& vc = g.vertices[g.indices[t + 2]];
        const auto at = [&](const glm::vec3& q) { return Vec3(frame * glm::vec4(q, 1.0f)); };
        canvas.textured(at(va.position), at(vb.position), at(vc.position), va.uv, vb.uv, vc.uv, *leaf_picture);
      }
    }
  for (std::size_t i = 0; i < s.flowers.size(); ++i) {
    const auto& f = s.flowers[i];
    const auto& list = f.state == libvirid::plant::FlowerState::Growing ? models.flower_growing : models.flower;
    if (list.empty()) continue;
    const std::uint32_t max_age = p.metabolism.leaf_max_age;
    const float grown =
        max_age == 0 ? 1.0f : std::fmin(static_cast<float>(day - f.created_at) / static_cast<float>(max_age) * 15.0f, 1.0f);
    // The meshing swaps the model's x and z and scales it by its growth.
    Mat4 frame = f.transform * Mat4(glm::vec4(0.0f, 0.0f, grown, 0.0f), glm::vec4(0.0f, grown, 0.0f, 0.0f), glm::vec4(grown, 0.0f, 0.0f, 0.0f),
                                     glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    const bool dead = f.state == libvirid::plant::FlowerState::Dead;
    const Colour brown(0.45f, 0.35f, 0.25f);
    draw_model(canvas, list[i % list.size()].front(), frame, dead ? &brown : nullptr);
  }

  // A ruler of 10 cm marks from the soil up, on the left.
  const float ppm = canvas.pixels_per_metre();
  const Vec3 base = canvas.project(Vec3(seed.x, species_trial::ground(), seed.z));
  canvas.mark(8, 0, 9, static_cast<int>(base.y), Colour(0.1f));
  for (int i = 0; static_cast<float>(i) * 0.1f * ppm < base.y; ++i) {
    const int y = static_cast<int>(base.y - static_cast<float>(i) * 0.1f * ppm);
    canvas.mark(4, y, i % 10 == 0 ? 22 : (i % 5 == 0 ? 17 : 13), y, Colour(0.1f));
  }
  if (!canvas.write(file)) fmt::print(stderr, "cannot write {}\n", file.string());
}

}  // namespace

int main(int argc, char** argv) {
  int days = 60;
  int every = 10;
  float wet = -1.0f;  // the species' niche
  bool trace = false;
  int sow = 0;
  std::uint64_t seed = 7;  // the seed of the shipped-species tests
  std::filesystem::path out = "docs/species";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--days" && i + 1 < argc) days = std::stoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = std::stoull(argv[++i]);
    else if (a == "--every" && i + 1 < argc) every = std::max(1, std::stoi(argv[++i]));
    else if (a == "--wet" && i + 1 < argc) wet = std::stof(argv[++i]);
    else if (a == "--trace") trace = true;
    else if (a == "--sow" && i + 1 < argc) sow = std::max(1, std::stoi(argv[++i]));
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else files.push_back(a);
  }
  std::filesystem::create_directories(out);
  int status = 0;
  for (const std::string& file : files) {
    auto params = libvirid::utility::read_species_file(file);
    if (!params) {
      fmt::print(stderr, "{}: {}\n", file, params.error().to_string());
      status = 1;
      continue;
    }
    const libvirid::terrain::Terrain bed = species_trial::bed(wet >= 0.0f ? wet : species_trial::niche_moisture(params->name));
    base::random::seed_thread(seed);
    std::string counts;
    libvirid::garden::Garden g = sow > 0 ? species_trial::sown_densely(*params, sow) : species_trial::sown(*params);
    for (int day = 1; day <= days; ++day) {
      (void)g.step(bed);
      if (trace) {
        const auto& sp = *g.species.get(0);
        fmt::print("  d{} buds:", day);
        for (const auto& b : sp.buds) fmt::print(" {:.2f}", b.progress);
        fmt::print(" leaves:");
        for (const auto& l : sp.leaves) fmt::print(" {:.2f}/{:.2f}/{:.2f}", l.light.total, l.health, l.water);
        fmt::print(" roots:");
        sp.roots.for_each([&](auto, const auto& r) { fmt::print(" {:.2f}@{:.2f}", r.health, r.position.y); });
        fmt::print(" rootbuds {}\n", sp.root_buds.size());
      }
      if (day % every == 0 || day == days) {
        const std::string line =
            fmt::format("{} day {}: {}\n", params->name, day, species_trial::count(*g.species.get(0)).to_string());
        fmt::print("{}", line);
        counts += line;
      }
    }
    const auto models = mesh::load_plant_local_geometry(params->geometry.path);
    draw(*g.species.get(0), models, static_cast<std::uint32_t>(g.timestep), out / (params->name + ".png"));
    if (std::FILE* f = std::fopen((out / (params->name + ".txt")).c_str(), "w")) {
      std::fputs(counts.c_str(), f);
      std::fclose(f);
    } else {
      fmt::print(stderr, "cannot write the counts of {}\n", params->name);
    }
  }
  return status;
}
