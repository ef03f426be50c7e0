/*
 * Tests how the save's Resources record is written to CBOR and read back. sample builds a small,
 * valid record, and entries splits it into its key and value encodings. Those pieces are
 * reassembled into the canonical byte layout, the other forms the reader accepts, and broken forms
 * whose error texts are pinned. Separate tests check truncations, writing through a file
 * descriptor (including a full disk), and the checks that refuse well-formed records the renderer
 * or garden cannot use.
 */
#include "game/save_load/saveload/resources.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "base/test/stored_bytes.hpp"
#include "libvirid/utility.hpp"

namespace {

namespace fs = std::filesystem;
using game::save_load::saveload::read_resources;
using game::save_load::saveload::Resources;
using game::save_load::saveload::write_resources;
using stored_bytes::Bytes;
using stored_bytes::cat;
using stored_bytes::hex;
using stored_bytes::hex_of;
using ::testing::HasSubstr;

// Builds a 4 x 3 x 5 world with one soil cell, moisture 0.5 everywhere, and three materials with
// one slot emptied. It adds fixture plant and moss species and a garden over the same shape and
// tables, so the record passes every content check.
Resources sample() {
  Resources r;
  const base::Array3<base::terrain_cell::TerrainCell>::Shape shape{4, 3, 5};
  r.terrain_data.material = base::Array3<base::terrain_cell::TerrainCell>(shape, base::terrain_cell::TerrainCell::Air);
  r.terrain_data.material(1, 0, 2) = base::terrain_cell::TerrainCell::Soil;
  r.terrain_data.moisture = base::Array3<float>(shape, 0.5f);
  r.terrain_data.water2 = game::water2::Water2(r.terrain_data.material);
  for (const char* p : {"forward", "stem", "leaf"}) {
    game::material::Material m;
    m.pipeline = p;
    game::material::add_texture_set(m.textures, "t", p);
    r.materials.put(m);
  }
  // Leaves a vacant slot in the material table; it is encoded as null, and the texture test's next
  // put lands in it as id 1.
  r.materials.remove(game::material::MaterialId{1});
  r.current_day = 3;
  r.current_frame = 70000;
  r.current_day_frame = 12;
  r.player = game::ecs::Entity(1, 5);
  auto species = libvirid::utility::read_species_file("libvirid/test/fixtures/species.ron");
  auto moss = libvirid::utility::read_moss_file("libvirid/test/fixtures/moss.ron");
  // If a fixture is missing, the test is marked failed, but the record is still returned without
  // that species.
  EXPECT_TRUE(species && moss);
  if (species) r.species.put(*species);
  if (moss) r.moss_species.put(*moss);
  // Building the garden from the record's own tables and terrain shape is what lets the species
  // checks pass on the sample.
  r.garden = libvirid::garden::Garden::create(r.species, r.moss_species, {4, 3, 5});
  libvirid::dead_leaves::SpeciesDeadLeaves leaves;
  leaves.leaves.push_back({7, glm::mat4(2.0f), 1});
  leaves.mesh_name = "leaf.glb";
  r.dead_leaves.emplace(libvirid::plant::species::SpeciesIndex{0}, leaves);
  return r;
}

// The record's entries as (key bytes, value bytes), in declared order.
std::vector<std::pair<Bytes, Bytes>> entries(const Resources& r) {
  // for_each_field visits fields in declared order. Each name is encoded as a CBOR text string and
  // each value on its own, so these pieces after a map header must equal the whole encoding.
  std::vector<std::pair<Bytes, Bytes>> out;
  base::reflect::for_each_field<Resources>([&](const auto& fd) {
    out.emplace_back(base::cbor::to_bytes(std::string(fd.name)), base::cbor::to_bytes(fd.get(r)));
  });
  return out;
}

// Returns "ok" when the bytes read as a Resources record, and otherwise the reader's error text.
std::string error_of(const Bytes& b) { return stored_bytes::error_of<Resources>(b); }

class ResourcesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("resources_test_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path put(const Bytes& b) {
    const fs::path p = folder_ / "resources.cbor";
    // Overwrites resources.cbor with the bytes exactly as given.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
  }
  fs::path folder_;
};

TEST_F(ResourcesFile, WritesOneRecordOfTenFieldsAndReadsItBack) {
  const Resources r = sample();
  const fs::path path = folder_ / "resources.cbor";
  // O_TRUNC empties any earlier file, so only the new record is read back.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_resources(fd, path, r));
  ::close(fd);
  auto back = read_resources(path);
  ASSERT_TRUE(back) << back.error();
  // Both sides are compared as re-encoded hex, so a mismatch prints readable bytes.
  EXPECT_EQ(hex_of(base::cbor::to_bytes(*back)), hex_of(base::cbor::to_bytes(r)));

  const Bytes bytes = base::cbor::to_bytes(r);
  // 0xaa is a CBOR map of 10 pairs and 0x6c a 12-byte text string; with the 12 letters of
  // "terrain_data" that makes 1 + 1 + 12 = 14 bytes.
  EXPECT_EQ(hex_of(Bytes(bytes.begin(), bytes.begin() + 14)), hex_of(hex(R"(aa 6c "terrain_data")")));
  Bytes expected = hex("aa");
  for (const auto& [k, v] : entries(r)) expected = cat({expected, k, v});
  // Header plus the concatenated pairs equals the whole record, so there is no framing beyond the
  // map.
  EXPECT_EQ(hex_of(bytes), hex_of(expected));
  // The player's id in the 9-byte form; the material table with its vacant slot as null.
  EXPECT_EQ(hex_of(base::cbor::to_bytes(r.player)), "1b 00 00 00 01 00 00 00 05");
  // 0x83 is a CBOR array of three: the table keeps all three slots, including the emptied one.
  EXPECT_EQ(base::cbor::to_bytes(r.materials)[0], 0x83);
  auto materials = base::cbor::to_bytes(r.materials);
  // 0xf6 is CBOR null, the encoding of the vacant slot.
  EXPECT_NE(std::find(materials.begin(), materials.end(), 0xf6), materials.end());
}

// A world's record is many times the writer's block: the file must hold exactly the record's
// bytes whatever blocks they went out in, and a file that cannot take them gives its error.
TEST_F(ResourcesFile, WritesLargeRecordsWholeAndReportsAFullDisk) {
  Resources small = sample();
  Resources large = sample();
  // 96 x 64 x 96 is 589,824 cells; at about 5 bytes a cell the moisture alone is near 2.9 MB.
  const base::Array3<base::terrain_cell::TerrainCell>::Shape shape{96, 64, 96};
  large.terrain_data.material = base::Array3<base::terrain_cell::TerrainCell>(shape, base::terrain_cell::TerrainCell::Air);
  large.terrain_data.moisture = base::Array3<float>(shape, 0.0f);
  for (std::size_t i = 0; i < large.terrain_data.moisture.data().size(); ++i)
    large.terrain_data.moisture.data()[i] = static_cast<float>(i % 1000) * 0.37f;  // no runs: ~5 bytes a cell
  large.terrain_data.water2 = game::water2::Water2(large.terrain_data.material);
  struct Case {
    const char* name;
    const Resources* record;
  };
  for (const Case& c : {Case{"small", &small}, Case{"large", &large}}) {
    const fs::path path = folder_ / "resources.cbor";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_resources(fd, path, *c.record)) << c.name;
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this a variable read from two iterators rather than a function
    // declaration.
    const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes expected = base::cbor::to_bytes(*c.record);
    EXPECT_EQ(stored.size(), expected.size()) << c.name;
    EXPECT_TRUE(stored == expected) << c.name;

    // /dev/full opens for writing, but every write to it fails with ENOSPC.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const auto refused = write_resources(full, "/dev/full", *c.record);
    ::close(full);
    ASSERT_FALSE(refused) << c.name;
    // The error is "file " plus the path, then the system's message for no space on device.
    EXPECT_EQ(refused.error(), "file /dev/full: " + std::make_error_code(std::errc::no_space_on_device).message()) << c.name;
  }
}

TEST_F(ResourcesFile, AcceptsEveryRecordFormTheReaderAllows) {
  const Resources r = sample();
  const auto e = entries(r);
  // Integer keys, any order, an unknown entry, the array form.
  Bytes by_index = hex("aa"), reversed = hex("aa"), extra = hex("ab"), array = hex("8a");
  for (std::size_t i = 0; i < e.size(); ++i) {
    // Keys are the field positions 0 to 9 as CBOR unsigned integers instead of names.
    by_index = cat({by_index, base::cbor::to_bytes(static_cast<std::uint64_t>(i)), e[i].second});
    reversed = cat({reversed, e[e.size() - 1 - i].first, e[e.size() - 1 - i].second});
    extra = cat({extra, e[i].first, e[i].second});
    array = cat({array, e[i].second});
  }
  // The unknown entry is the 5-byte text key "other" with a nested value: a one-pair map of "x" to
  // the array [1, 2]. The reader must skip all of it.
  extra = cat({extra, hex(R"(65 "other" a1 61 "x" 82 01 02)")});
  for (const Bytes& b : {by_index, reversed, extra, array}) {
    auto back = base::cbor::from_bytes<Resources>(b);
    ASSERT_TRUE(back) << back.error().text();
    // All four forms must decode to a record that encodes to the canonical bytes.
    EXPECT_EQ(hex_of(base::cbor::to_bytes(*back)), hex_of(base::cbor::to_bytes(r)));
  }
}

TEST_F(ResourcesFile, RefusesBrokenFilesWithTheirReason) {
  const Resources r = sample();
  const auto e = entries(r);
  // Builds a name-keyed map that leaves out entry skip (99 leaves out none). Its header is 0xaa
  // for 10 pairs and 0xa9 for 9. A non-empty player replaces the value of entry 5, the player
  // field.
  const auto record = [&](std::size_t skip, std::size_t count, Bytes player) {
    Bytes b = count == 10 ? hex("aa") : hex("a9");
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (i == skip) continue;
      b = cat({b, e[i].first, i == 5 && !player.empty() ? player : e[i].second});
    }
    return b;
  };
  const Bytes whole = record(99, 10, {});
  Bytes array9 = hex("89");
  for (std::size_t i = 0; i < 9; ++i) array9 = cat({array9, e[i].second});
  // Eleven pairs: the whole record without its header byte, then entry 2 (current_day) a second
  // time.
  Bytes doubled = cat({hex("ab"), Bytes(whole.begin() + 1, whole.end()), e[2].first, e[2].second});
  struct Case {
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {record(99, 10, hex("05")), "invalid value: integer `5`, expected a valid `Entity` bitpattern"},
      {record(99, 10, hex("1b 00 00 00 00 ff ff ff ff")), "invalid value: integer `4294967295`, expected a valid `Entity` bitpattern"},
      {record(9, 9, {}), "missing field `moss_species`"},
      {cat({whole, hex("00")}), "trailing data at offset " + std::to_string(whole.size() + 1)},
      {array9, "invalid length 9, expected struct Resources with 10 elements"},
      {hex("01"), "invalid type: integer `1`, expected struct Resources"},
      {doubled, "duplicate field `current_day`"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.error);

  // The file reader names the file.
  const fs::path p = put(record(99, 10, hex("05")));
  // read_resources puts "file <path>: " in front of the reader's message.
  auto read = read_resources(p);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "file " + p.string() + ": invalid value: integer `5`, expected a valid `Entity` bitpattern");
  auto missing = read_resources(folder_ / "none");
  ASSERT_FALSE(missing);
  // Only the prefix is checked, since the rest is the system's text for a missing file.
  EXPECT_TRUE(missing.error().starts_with("file " + (folder_ / "none").string() + ": ")) << missing.error();
}

TEST_F(ResourcesFile, EveryTruncationIsAnErrorWithAnOffset) {
  const Bytes whole = base::cbor::to_bytes(sample());
  // Every cut through the first bytes, then a spread of cuts through the rest.
  for (std::size_t n = 0; n < whole.size(); n += n < 400 ? 1 : 97) {
    const std::string error = error_of(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_NE(error, "ok") << n;
    // The empty input must fail too, but it is not required to name an offset.
    if (n > 0) {
      EXPECT_NE(error.find(" at offset "), std::string::npos) << n << ": " << error;
    }
  }
}

// Texture keys the renderer cannot take: a path out of the texture folder, and an alpha
// reference above 100 %, each of whose values would be one more texture made from the file.
TEST_F(ResourcesFile, RefusesTexturesTheRendererCannotTake) {
  using game::material::PreserveCoverage;
  struct Case {
    const char* path;
    game::material::MipmapVariant mipmap;
    const char* error;  // nullptr: the record reads
  };
  const Case cases[] = {
      {"../../secret_basecolor.png", game::material::AutoGenerate{}, "leaves the data/textures folder"},
      {"leaf.png", PreserveCoverage{0}, nullptr},
      {"leaf.png", PreserveCoverage{100}, nullptr},
      {"leaf.png", PreserveCoverage{101},
       "material 1: texture \"leaf.png\" asks for coverage-keeping mipmaps at an alpha of 101 %, above 100 %"},
      {"leaf.png", PreserveCoverage{4294967295u}, "at an alpha of 4294967295 %"},
  };
  for (const Case& c : cases) {
    Resources r = sample();
    game::material::Material m;
    m.pipeline = "leaf";
    // Each entry is a texture key and its file path, a flag, and the mipmap choice under test.
    m.textures.push_back({"t_top_albedo_damage", {c.path, true, c.mipmap}});
    // The put must fill the vacant slot 1 left by sample, which is why the messages name "material
    // 1".
    ASSERT_EQ(r.materials.put(m).value, 1u);
    const std::string error = error_of(base::cbor::to_bytes(r));
    if (c.error)
      EXPECT_THAT(error, HasSubstr(c.error)) << c.path;
    else
      EXPECT_EQ(error, "ok") << c.path;
  }
}

// Each distinct texture key (file, colour space, mipmap choice) is a texture the renderer makes:
// a save's materials may name kMaxSavedTextureKeys of them in all, however many materials
// repeat them. The keys here differ by file, by colour space and by mipmap choice.
TEST_F(ResourcesFile, RefusesMaterialsThatNameMoreTexturesThanASaveMay) {
  // The most distinct texture keys a save may name.
  const std::size_t most = game::material::kMaxSavedTextureKeys;
  const auto with_keys = [](std::size_t n) {
    Resources r = sample();
    game::material::Material m;
    m.pipeline = "forward";
    // Starts at the sample's own key count, so the record names exactly n distinct keys in all.
    for (std::size_t i = game::material::count_texture_keys(r.materials); i < n; ++i) {
      const game::material::MipmapVariant mipmap =
          i % 4 < 2 ? game::material::MipmapVariant(game::material::AutoGenerate{}) : game::material::NoMipmaps{};
      // The flag alternates with i, the mipmap choice changes every two steps, and the file every
      // four. For example, i = 0 to 3 give key0.png as (true, auto), (false, auto), (true, none),
      // (false, none), and i = 4 starts key1.png.
      m.textures.push_back({"t", {"key" + std::to_string(i / 4) + ".png", i % 2 == 0, mipmap}});
    }
    (void)r.materials.put(m);
    // A second material that differs only in order repeats every key; the count must stay n
    // because keys are counted once each.
    m.order = 1;  // another material naming the same keys again
    (void)r.materials.put(m);
    EXPECT_EQ(game::material::count_texture_keys(r.materials), n);
    return base::cbor::to_bytes(r);
  };
  // Exactly the limit reads, and one more is refused with both numbers in the message.
  EXPECT_EQ(error_of(with_keys(most)), "ok");
  EXPECT_THAT(error_of(with_keys(most + 1)),
              HasSubstr(fmt::format("materials: the materials name {} distinct textures (a file in one colour space "
                                    "with one choice of mipmaps each), more than the {} a save may name",
                                    most + 1, most)));
}

// Values that pass the record's shape but would wipe the garden on the next day: refused with
// the field. Counts of fallen leaves are not bounded: a garden sown densely enough sheds any
// number of them, here 1,600 on each of the sample's 4 x 3 x 5 voxels.
TEST_F(ResourcesFile, RefusesValuesTheGardenCannotHold) {
  struct Case {
    const char* what;
    std::function<void(Resources&)> spoil;
    const char* error;  // nullptr: the record reads
  };
  // Resizes the sample's single dead-leaf list to n copies of its leaf.
  const auto fallen = [](std::size_t n) {
    return [n](Resources& r) { r.dead_leaves.begin()->second.leaves.resize(n, {7, glm::mat4(2.0f), 1}); };
  };
  const Case cases[] = {
      {"the sample", [](Resources&) {}, nullptr},
      {"moisture 0 and 1", [](Resources& r) { r.terrain_data.moisture(0, 0, 0) = 0.0f, r.terrain_data.moisture(3, 2, 4) = 1.0f; },
       nullptr},
      {"NaN moisture", [](Resources& r) { r.terrain_data.moisture(1, 2, 3) = std::numeric_limits<float>::quiet_NaN(); },
       "terrain data: the moisture of voxel (1, 2, 3) is nan, outside 0 to 1"},
      {"moisture of 3e38", [](Resources& r) { r.terrain_data.moisture(3, 0, 0) = 3e38f; }, "voxel (3, 0, 0) is 3e+38"},
      {"moisture just below 0", [](Resources& r) { r.terrain_data.moisture(0, 1, 0) = -1e-6f; }, "voxel (0, 1, 0)"},
      {"the last day a save may have reached", [](Resources& r) { r.current_day = 1ull << 31; }, nullptr},
      {"a day past it", [](Resources& r) { r.current_day = (1ull << 31) + 1; },
       "`current_day` is 2147483649, beyond the day 2147483648"},
      {"96,000 fallen leaves of one species", fallen(96000), nullptr},
      {"a species of the table that the garden lacks",
       [](Resources& r) { (void)r.species.put(*r.species.get(0)); },
       "garden: plant species 1 (\""},
      {"a garden species that the table lacks",
       [](Resources& r) { (void)r.species.remove(0); },
       "garden: plant species 0 (\""},
      {"a garden moss species that the table lacks", [](Resources& r) { (void)r.moss_species.remove(0); },
       "is not in the save's species table"},
      {"another name in the table",
       [](Resources& r) { r.species.get(0)->name = "other"; },
       "has other parameters than species 0 (\"other\") of the save's species table"},
  };
  // Each case starts from a fresh sample, so one spoiled field never leaks into the next case.
  for (const Case& c : cases) {
    Resources r = sample();
    c.spoil(r);
    // The checks run when the bytes are read back, so each spoiled record goes through a full
    // encode and decode.
    const std::string error = error_of(base::cbor::to_bytes(r));
    if (c.error == nullptr)
      EXPECT_EQ(error, "ok") << c.what;
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
