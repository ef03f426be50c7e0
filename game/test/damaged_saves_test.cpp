// Many damaged copies of one real save: a small world with a grown garden, moss, entities of
// every kind and a converter, saved by the game. Each copy has one stored number replaced (NaN,
// infinities, ±1e30, 0, -1, a large integer), in every field of either file, or one byte
// flipped. Each must be refused with an error that names the save, or load, run frames and two
// garden days and save again without ending the process.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "base/random.hpp"
#include "game/components.hpp"
#include "game/items/block/block.hpp"
#include "game/objects/misc.hpp"
#include "game/save_load/saveload/save_data.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/save_fixture.hpp"
#include "game/test/save_worlds.hpp"
#include "game/update_loop/worker.hpp"
#include "mesh/gltf.hpp"
#include "mesh/obj.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// ---- where the numbers of a CBOR file are ----

struct Number {
  std::size_t at = 0, size = 0;  // the whole data item
  std::string path;              // map keys from the top, "[]" for array elements
};

class NumberFinder {
 public:
  explicit NumberFinder(const Bytes& b) : b_(b) {}
  std::vector<Number> run() {
    item("");
    EXPECT_EQ(p_, b_.size());
    return std::move(found_);
  }

 private:
  std::uint64_t argument(std::uint8_t info) {
    if (info < 24) return info;
    const int n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : 8;
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(b_[p_++]);
    return v;
  }
  // Reads one item; returns its text when it is a text string.
  std::string item(const std::string& path) {
    const std::size_t start = p_;
    const auto initial = static_cast<std::uint8_t>(b_[p_++]);
    const int major = initial >> 5;
    const std::uint8_t info = initial & 31;
    if (major == 7) {
      const int n = info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
      p_ += static_cast<std::size_t>(n);
      if (n > 0) found_.push_back({start, p_ - start, path});
      return {};
    }
    const std::uint64_t arg = argument(info);
    switch (major) {
      case 0:
      case 1: found_.push_back({start, p_ - start, path}); return {};
      case 2:
      case 3: {
        std::string text = b_.substr(p_, arg);
        p_ += arg;
        return text;
      }
      case 4:
        for (std::uint64_t i = 0; i < arg; ++i) item(path + "[]");
        return {};
      case 5:
        for (std::uint64_t i = 0; i < arg; ++i) {
          const std::string key = item(path + "{}");
          item(path + "." + (key.empty() ? "{}" : key));
        }
        return {};
      default: item(path); return {};
    }
  }
  const Bytes& b_;
  std::size_t p_ = 0;
  std::vector<Number> found_;
};

Bytes hex(std::initializer_list<int> bytes) {
  Bytes b;
  for (int x : bytes) b.push_back(static_cast<char>(x));
  return b;
}

// The stored numbers put in place of one number: NaN, ±inf, ±1e30, 0, -1, 2^40.
const std::vector<Bytes>& cbor_values() {
  static const std::vector<Bytes> values = {
      hex({0xf9, 0x7e, 0x00}),       hex({0xf9, 0x7c, 0x00}),       hex({0xf9, 0xfc, 0x00}),
      hex({0xfa, 0x71, 0x49, 0xf2, 0xca}), hex({0xfa, 0xf1, 0x49, 0xf2, 0xca}), hex({0x00}),
      hex({0x20}),                   hex({0x1b, 0, 0, 0x01, 0, 0, 0, 0, 0})};
  return values;
}
const std::vector<std::string>& text_values() {
  static const std::vector<std::string> values = {"NaN", "inf", "-inf", "1e30", "-1e30", "0", "-1", "1099511627776"};
  return values;
}

// ---- where the numbers of the entity rows text are ----

// Each number of the text with the field name before it (the latest `name:`).
std::vector<Number> text_numbers(const std::string& text) {
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<Number> out;
  std::string last = "top";
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {  // a string: skipped whole
      for (++i; i < n && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (digit(c) || (c == '-' && i + 1 < n && digit(text[i + 1]))) {
      const std::size_t at = i;
      ++i;
      while (i < n && (digit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                       ((text[i] == '-' || text[i] == '+') && (text[i - 1] == 'e' || text[i - 1] == 'E'))))
        ++i;
      if (i < n && word_char(text[i])) continue;  // a suffixed or other word
      out.push_back({at, i - at, last});
    } else if (word_char(c)) {
      const std::size_t at = i;
      while (i < n && word_char(text[i])) ++i;
      std::size_t j = i;
      while (j < n && text[j] == ' ') ++j;
      if (j < n && text[j] == ':') last = text.substr(at, i - at);
    } else {
      ++i;
    }
  }
  return out;
}

// One instance per (field, value), spread over the instances of the field.
template <typename Values>
std::vector<std::pair<Number, std::size_t>> pick(const std::vector<Number>& numbers, const Values& values) {
  std::map<std::string, std::vector<const Number*>> by_path;
  for (const Number& n : numbers) by_path[n.path].push_back(&n);
  std::vector<std::pair<Number, std::size_t>> out;
  for (const auto& [path, list] : by_path)
    for (std::size_t v = 0; v < values.size(); ++v) out.emplace_back(*list[(v * 7919) % list.size()], v);
  return out;
}

// ---- one damaged copy ----

class DamagedSaves : public game::test::InSaveFolder {
 protected:
  // The real save: the game of furnished_parts with a converter, a ladder and a block in flight
  // placed by the game.
  // The world is small (16 x 8 x 16) so that loading hundreds of copies stays quick.
  void make_save(game::NewGameInput world = game::test::small_world(16, 8, 16)) {
    base::random::seed_thread(46);
    game::test::GameHarness h(game::test::furnished_parts(std::move(world)), "garden");
    const glm::mat4 at = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 1.28f, 4.5f));
    game::objects::misc::create_converter(*h.game, at);
    game::objects::misc::create_ladder(*h.game, glm::translate(at, glm::vec3(2.0f, 0.0f, 0.0f)));
    // A block in flight, one frame out: the save stores it mid-way.
    game::items::block::start_block_animation(*h.game, glm::vec3(1.5f, 2.0f, 1.5f), glm::ivec3(8, 5, 8),
                                              base::terrain_cell::TerrainCell::Soil);
    h.game->frame({});
    ASSERT_TRUE(h.worker_tx->send(game::update_loop::DrawData{game::update_loop::DrawData::SaveGarden{h.garden}}));
    ASSERT_TRUE(h.game->save());
    resources_ = read_file(save_folder("garden") / "resources.cbor");
    rows_ = read_file(save_folder("garden") / "data");
  }

  static void write(const std::string& name, const Bytes& resources, const std::string& rows) {
    const fs::path folder = save_folder(name);
    fs::create_directories(folder);
    std::ofstream(folder / "resources.cbor", std::ios::binary) << resources;
    std::ofstream(folder / "data", std::ios::binary) << rows;
  }

  // Loads the copy; a refusal must name the save. Of the copies that load, every
  // `play_every`-th (counted in the order they are tried, so the same ones every run) is played:
  // frames and two garden days on a real worker.
  bool try_copy(const std::string& what, const Bytes& resources, const std::string& rows, std::size_t play_every = 1) {
    write("copy", resources, rows);
    auto parts = game::load_game_parts("copy");
    if (!parts) {
      EXPECT_NE(parts.error().find("copy"), std::string::npos) << what << ": " << parts.error();
      return false;
    }
    if (loaded_++ % play_every == 0) {
      ++played_;
      run(what, std::move(*parts));
    }
    return true;
  }

  static void run(const std::string& what, game::NewGameParts parts) {
    SCOPED_TRACE(what);
    game::test::GameHarness h(std::move(parts), "copy");
    game::after_load(*h.game);
    game::update_loop::Worker worker(std::move(h.garden), *h.worker_tx);
    worker.announce();
    const auto pump = [&] {
      while (auto command = h.worker_rx->try_recv()) worker.handle(std::move(*command));
      h.game->handle_data_rx();
      h.drain();
    };
    game::player_input::PlayerInput input;
    input.movement = glm::vec2(0.3f, -1.0f);
    for (int day = 0; day < 2; ++day) {
      for (int f = 0; f < 3; ++f) {
        h.game->frame(input);
        pump();
      }
      worker.handle({game::update_loop::Command::Step{h.game->terrain_data, h.game->days_seen}});
      pump();
    }
    h.game->frame(input);
    pump();
  }

  Bytes resources_;
  std::string rows_;
  std::size_t loaded_ = 0;
  std::size_t played_ = 0;
};

// Every copy is loaded; a sample of those that load is played, which keeps the run short
// under the sanitizers (playing one takes far longer than loading it).
constexpr std::size_t kPlayEvery = 10;

TEST_F(DamagedSaves, EveryStoredNumberReplacedIsRefusedOrPlays) {
  make_save();
  // The save as written loads and plays.
  ASSERT_TRUE(try_copy("the save as written", resources_, rows_));

  const std::vector<Number> numbers = NumberFinder(resources_).run();
  std::size_t refused = 0, tried = 0;
  for (const auto& [n, v] : pick(numbers, cbor_values())) {
    Bytes copy = resources_;
    copy.replace(n.at, n.size, cbor_values()[v]);
    ++tried;
    if (!try_copy("resources.cbor " + n.path + " = value " + std::to_string(v), copy, rows_, kPlayEvery)) ++refused;
  }
  for (const auto& [n, v] : pick(text_numbers(rows_), text_values())) {
    std::string copy = rows_;
    copy.replace(n.at, n.size, text_values()[v]);
    ++tried;
    if (!try_copy("data " + n.path + " = " + text_values()[v], resources_, copy, kPlayEvery)) ++refused;
  }
  // Most replacements are refused, but not all: a 0 or -1 is a fine value of many fields.
  EXPECT_GT(refused, tried / 4);
  EXPECT_LT(refused, tried);
  EXPECT_GT(played_, 5u);
}

TEST_F(DamagedSaves, EveryFlippedByteIsRefusedOrPlays) {
  make_save();
  base::random::Rng rng(46);
  for (int i = 0; i < 300; ++i) {
    const bool in_rows = i % 3 == 0;
    Bytes resources = resources_;
    std::string rows = rows_;
    std::string& target = in_rows ? rows : resources;
    // The resources file is mostly terrain cells; half the flips go to the garden and the rest.
    std::size_t at = rng.next_u64() % target.size();
    if (!in_rows && i % 2 == 0) at = target.size() / 2 + rng.next_u64() % (target.size() - target.size() / 2);
    target[at] = static_cast<char>(target[at] ^ (1 << (rng.next_u64() % 8)));
    try_copy(std::string(in_rows ? "data" : "resources.cbor") + " byte " + std::to_string(at), resources, rows,
             kPlayEvery);
  }
}

// The seeds of the two save readers' fuzz targets (scripts/fuzz.sh): a real save of a small
// world, kept in the repository. It must stay a save this game loads and plays.
const fs::path kFuzzSeeds = "game/test/data/save_seed";

TEST_F(DamagedSaves, TheFuzzSeedsAreARealSaveThatPlays) {
  const std::string resources = read_file(home_ / kFuzzSeeds / "resources.cbor");
  const std::string rows = read_file(home_ / kFuzzSeeds / "data");
  ASSERT_FALSE(resources.empty());
  EXPECT_TRUE(try_copy("the fuzz seeds", resources, rows))
      << "rewrite them with --gtest_also_run_disabled_tests --gtest_filter='*WriteTheFuzzSeeds'";
}

// What the seeds' entities draw from model files and the textures their materials name are in
// the shipped data, so loading them draws what they name. Block meshes are made by the game.
TEST_F(DamagedSaves, TheFuzzSeedsNameOnlyShippedModelsAndTextures) {
  write("seeds", read_file(home_ / kFuzzSeeds / "resources.cbor"), read_file(home_ / kFuzzSeeds / "data"));
  auto parts = game::load_game_parts("seeds");
  ASSERT_TRUE(parts.has_value()) << parts.error();
  std::set<std::string> meshes;
  parts->world.each<const game::components::MeshRender>([&](const game::components::MeshRender& r) {
    if (r.mesh_name) meshes.insert(*r.mesh_name);
  });
  EXPECT_FALSE(meshes.empty());
  for (const std::string& name : meshes) {
    const std::string model = name.substr(0, name.find('/'));
    const std::string inside = name.substr(std::min(name.size(), model.size() + 1));
    const fs::path obj = fs::path("data/models") / (model + ".obj");
    const fs::path glb = fs::path("data/models") / (model + ".glb");
    if (!fs::exists(obj) && !fs::exists(glb)) {
      EXPECT_EQ(model, "block") << name << " is in no model file";
      continue;
    }
    const auto loaded = fs::exists(obj) ? mesh::load_obj(obj) : mesh::load_gltf(glb);
    ASSERT_TRUE(loaded.has_value()) << name << ": " << loaded.error().text();
    EXPECT_TRUE(loaded->contains(inside)) << name << " is not in its model file";
  }
  std::size_t textures = 0;
  parts->materials.for_each([&](game::material::MaterialId, const game::material::Material& m) {
    for (const game::material::TextureSlot& t : m.textures) {
      ++textures;
      EXPECT_TRUE(fs::exists(fs::path("data/textures") / t.texture.path)) << t.texture.path;
    }
  });
  EXPECT_GT(textures, 0u);
}

// Writes the fuzz seeds: the save the tests above damage.
TEST_F(DamagedSaves, DISABLED_WriteTheFuzzSeeds) {
  make_save();
  fs::create_directories(home_ / kFuzzSeeds);
  std::ofstream(home_ / kFuzzSeeds / "resources.cbor", std::ios::binary) << resources_;
  std::ofstream(home_ / kFuzzSeeds / "data", std::ios::binary) << rows_;
}

}  // namespace
