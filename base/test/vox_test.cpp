#include "base/vox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace base::vox {
namespace {

VoxData sample() {
  VoxData d;
  d.models.push_back({{10, 20, 5}, {{1, 2, 3, 0}, {9, 19, 4, 12}, {0, 0, 0, 254}}});
  d.models.push_back({{1, 1, 1}, {{0, 0, 0, 7}}});
  std::array<std::uint32_t, 256> palette{};
  for (std::size_t i = 0; i < 256; ++i) palette[i] = static_cast<std::uint32_t>(i * 0x01010101u);
  d.palette = palette;
  return d;
}

void put_u32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::byte>(v >> (8 * i));
}

TEST(Vox, RoundTripsModelsAndPalette) {
  const VoxData d = sample();
  const auto back = parse(write(d));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, d);

  VoxData bare;
  bare.models.push_back({{256, 1, 256}, {}});
  EXPECT_EQ(parse(write(bare)).value(), bare);
}

TEST(Vox, StoredIndexZeroReadsAsZeroAndUnknownChunksAreSkipped) {
  std::vector<std::byte> bytes = write(sample());
  // Voxel 0's stored index sits after header (8), MAIN (12), SIZE (24), XYZI header (12) and count (4).
  bytes[8 + 12 + 24 + 12 + 4 + 3] = std::byte{0};
  // An unknown chunk with content and children is skipped whole.
  const std::vector<std::byte> extra = {std::byte{'n'}, std::byte{'T'}, std::byte{'R'}, std::byte{'N'},
                                        std::byte{2},   std::byte{0},   std::byte{0},   std::byte{0},
                                        std::byte{0},   std::byte{0},   std::byte{0},   std::byte{0},
                                        std::byte{7},   std::byte{7}};
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  put_u32(bytes, 16, static_cast<std::uint32_t>(bytes.size() - 20));
  const auto back = parse(bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->models[0].voxels[0].colour_index, 0);
  EXPECT_EQ(back->models.size(), 2u);
}

TEST(Vox, RefusesBadFilesWithAClearReason) {
  const std::vector<std::byte> good = write(sample());
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "truncated file"});
  cases.push_back({"truncated mid voxel list", {good.begin(), good.begin() + 60}, "runs past the end"});
  auto bad_magic = good;
  bad_magic[0] = std::byte{'B'};
  cases.push_back({"magic", bad_magic, "not a .vox file"});
  auto long_chunk = good;
  put_u32(long_chunk, 20 + 4, 0x7fffffff);  // SIZE's content length
  cases.push_back({"chunk length past the end", long_chunk, "runs past the end"});
  auto zero_size = good;
  put_u32(zero_size, 20 + 12, 0);
  cases.push_back({"size 0", zero_size, "outside 1 to 256"});
  auto big_size = good;
  put_u32(big_size, 20 + 20, 257);
  cases.push_back({"size above 256", big_size, "outside 1 to 256"});
  auto outside = good;
  outside[20 + 24 + 12 + 4 + 4 + 4] = std::byte{10};  // voxel 1's x in a model 10 wide
  cases.push_back({"voxel outside", outside, "lies outside its model's size"});
  auto huge_count = good;
  put_u32(huge_count, 20 + 24 + 12, 0xffffffff);
  cases.push_back({"voxel count beyond the chunk", huge_count, "announces 4294967295 voxels"});
  auto no_size = good;
  no_size[20] = std::byte{'Z'};  // SIZE becomes ZIZE, an unknown chunk
  cases.push_back({"XYZI without SIZE", no_size, "has no SIZE chunk"});
  auto not_main = good;
  not_main[8] = std::byte{'X'};
  cases.push_back({"first chunk not MAIN", not_main, "not MAIN"});
  for (const Case& c : cases) {
    const auto r = parse(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ": " << r.error();
  }
}

// A file written by goxel 0.11 from a model of four voxels at (1, 2, 3), (4, 5, 6), (0, 0, 0) and
// (7, 1, 2) whose palette entry i held (37i, 91i, 53i, 255) mod 256: goxel fits the size to the
// voxels and renumbers the palette, but every voxel keeps its place and its colour.
TEST(Vox, ReadsAFileWrittenByGoxel) {
  const auto data = load("base/test/data/goxel_export.vox");
  ASSERT_TRUE(data.has_value()) << data.error();
  ASSERT_EQ(data->models.size(), 1u);
  const Model& m = data->models[0];
  EXPECT_EQ(m.size, glm::uvec3(8, 6, 7));
  ASSERT_TRUE(data->palette.has_value());
  const auto colour_of_stored = [](std::uint32_t stored) {
    const std::uint32_t i = stored - 1;
    return ((i * 37) & 255) | ((i * 91) & 255) << 8 | ((i * 53) & 255) << 16 | 0xffu << 24;
  };
  struct Expected {
    glm::uvec3 at;
    std::uint32_t stored;  // the index the model was written with
  };
  const Expected expected[] = {{{1, 2, 3}, 1}, {{4, 5, 6}, 3}, {{0, 0, 0}, 5}, {{7, 1, 2}, 9}};
  ASSERT_EQ(m.voxels.size(), 4u);
  for (const Expected& e : expected) {
    const auto it = std::find_if(m.voxels.begin(), m.voxels.end(),
                                 [&](const Voxel& v) { return glm::uvec3(v.x, v.y, v.z) == e.at; });
    ASSERT_NE(it, m.voxels.end());
    EXPECT_EQ((*data->palette)[it->colour_index], colour_of_stored(e.stored));
  }
}

TEST(Vox, LoadNamesTheFile) {
  const auto path = std::filesystem::temp_directory_path() / "garden_vox_truncated.vox";
  std::ofstream(path, std::ios::binary) << "VOX ";
  const auto r = load(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), path.string() + ": truncated file: no .vox header");
  const auto missing = load(std::filesystem::temp_directory_path() / "garden_no_such.vox");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("garden_no_such.vox: "), std::string::npos);
}

// What is not a regular file is refused at once with the path: a folder named like a .vox file,
// a named pipe nobody writes, a device that never ends, a sparse file larger than any .vox.
TEST(Vox, LoadRefusesWhatIsNotARegularFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("garden_vox_kinds_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder.vox");
  ASSERT_EQ(::mkfifo((dir / "pipe.vox").c_str(), 0600), 0);
  { std::ofstream(dir / "huge.vox"); }
  fs::resize_file(dir / "huge.vox", kFileLimit + 1);
  const std::vector<std::pair<fs::path, std::string>> cases{
      {dir / "folder.vox", "is a folder, not a file"},
      {dir / "pipe.vox", "is a named pipe, not a regular file"},
      {"/dev/zero", "is a device, not a regular file"},
      {dir / "huge.vox", "is " + std::to_string(kFileLimit + 1) + " bytes, more than the " +
                             std::to_string(kFileLimit) + " bytes allowed for this file"},
  };
  for (const auto& [path, why] : cases) {
    const auto r = load(path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), path.string() + ": " + why);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace base::vox
