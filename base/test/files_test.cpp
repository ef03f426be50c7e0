#include "base/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("files_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const fs::path& rel, std::string_view content = "x") {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  std::vector<std::string> walk(const fs::path& folder) {
    std::vector<std::string> seen;
    auto r = base::visit_dirs(folder, [&](const fs::path& p) { seen.push_back(p.lexically_relative(root_).string()); });
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return seen;
  }
  fs::path root_;
};

TEST_F(TempDir, WalkVisitsFilesInByteOrderAndSubFoldersInPlace) {
  touch("b.ron");
  touch("B.ron");
  touch("a/z.txt");
  touch("a/deeper/y");
  touch("a/c");
  touch("c");
  touch("_");
  fs::create_directories(root_ / "empty");
  const std::vector<std::string> want{"B.ron", "_", "a/c", "a/deeper/y", "a/z.txt", "b.ron", "c"};
  EXPECT_EQ(walk(root_), want);
}

TEST_F(TempDir, WalkOfAnEmptyFolderVisitsNothing) { EXPECT_TRUE(walk(root_).empty()); }

TEST_F(TempDir, WalkOfAMissingFolderFailsWithoutVisiting) {
  int visits = 0;
  auto r = base::visit_dirs(root_ / "missing", [&](const fs::path&) { ++visits; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(visits, 0);
}

TEST_F(TempDir, WalkFollowsLinksButStopsAtALoop) {
  touch("real/f");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_EQ(walk(root_), (std::vector<std::string>{"dangling", "link/f", "real/f"}))
      << "a dangling link is handed on as a file";
  fs::create_directory_symlink(root_, root_ / "real" / "loop");
  auto r = base::visit_dirs(root_, [](const fs::path&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::too_many_symbolic_link_levels);
}

TEST(DataPath, StaysInsideItsFolder) {
  struct Case {
    std::string_view path;
    std::string_view refusal;  // empty when accepted
  };
  const Case cases[] = {
      {"plants/a.glb", ""},
      {"a..b/..c", ""},
      {"./a", ""},
      {"", ""},
      {"..", "leaves the model folder"},
      {"../a.glb", "leaves the model folder"},
      {"a/../../b", "leaves the model folder"},
      {"a/..", "leaves the model folder"},
      {"/etc/passwd", "is absolute"},
      {"plants\\a.glb", "holds a backslash"},
      {std::string_view("a\0b", 3), "holds a NUL character"},
  };
  for (const auto& c : cases) {
    const auto r = base::check_data_path(c.path, "model");
    if (c.refusal.empty())
      EXPECT_TRUE(r) << c.path;
    else
      EXPECT_EQ(r.error(), c.refusal) << c.path;
  }
}

TEST_F(TempDir, ReadTextFileChecksUtf8) {
  touch("good", "caf\xc3\xa9");
  touch("bad", "ab\xff");
  EXPECT_EQ(base::read_text_file(root_ / "good"), "caf\xc3\xa9");
  EXPECT_EQ(base::read_text_file(root_ / "bad").error(), "invalid UTF-8 at byte 2");
  EXPECT_FALSE(base::read_text_file(root_ / "missing"));
  EXPECT_FALSE(base::read_text_file(root_)) << "a folder is no text file";
}

}  // namespace

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents(const fs::path& file) {
  auto bytes = base::read_file(file, base::kTextFileLimit);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message);
  return bytes ? *bytes : std::string();
}

TEST_F(TempDir, AtomicWriteReplacesTheFileWholeAndLeavesNothingBeside) {
  const fs::path file = root_ / "config.txt";
  ASSERT_TRUE(base::write_file_atomically(file, "first\r\n"));
  EXPECT_EQ(contents(file), "first\r\n");
  ASSERT_TRUE(base::write_file_atomically(file, "second, longer"));
  EXPECT_EQ(contents(file), "second, longer");
  ASSERT_TRUE(base::write_file_atomically(file, ""));
  EXPECT_EQ(contents(file), "");
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"config.txt"});
}

TEST_F(TempDir, AtomicWriteKeepsTheOldFilesPermissions) {
  const fs::path file = root_ / "kept";
  touch("kept", "old");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(base::write_file_atomically(file, "new"));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(TempDir, AtomicWriteFailuresSayWhereAndLeaveTheOldFile) {
  // No folder to create the new file in: an open failure.
  const auto no_folder = base::write_file_atomically(root_ / "missing" / "file", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().stage, base::FileError::Stage::Open);
  EXPECT_FALSE(no_folder.error().message.empty());

  // A folder in the file's place: the new file is written but cannot take its place.
  fs::create_directories(root_ / "taken" / "inside");
  const auto taken = base::write_file_atomically(root_ / "taken", "x");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().stage, base::FileError::Stage::Transfer);
  EXPECT_TRUE(fs::is_directory(root_ / "taken" / "inside"));
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"taken"});
}

// Only regular files are read, and only up to the caller's limit; anything else is refused at
// once, before a byte is read: a named pipe without a writer must not wait, a device must not be
// read without end, a huge sparse file must not be allocated. Links are followed to what they name.
TEST_F(TempDir, ReadFileReadsOnlyRegularFilesUnderTheLimit) {
  constexpr std::uint64_t kLimit = 1000;
  touch("file", std::string("a\xff\0b", 4));  // bytes come back as they are, UTF-8 or not
  touch("at_limit", std::string(kLimit, 'x'));
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(root_ / "folder");
  { std::ofstream(root_ / "sparse"); }
  fs::resize_file(root_ / "sparse", std::uint64_t{100} << 30);  // 100 GB of nothing
  { std::ofstream(root_ / "over_limit"); }
  fs::resize_file(root_ / "over_limit", kLimit + 1);
  fs::create_symlink(root_ / "file", root_ / "link_to_file");
  fs::create_symlink(root_ / "pipe", root_ / "link_to_pipe");
  fs::create_symlink(root_ / "folder", root_ / "link_to_folder");

  using Stage = base::FileError::Stage;
  struct Case {
    fs::path path;
    std::optional<std::string> bytes;  // what is read, or nothing when refused
    Stage stage = Stage::Open;
    std::string message;  // the whole refusal, where the text is the program's own
  };
  const std::vector<Case> cases{
      {root_ / "file", std::string("a\xff\0b", 4), Stage::Open, {}},
      {root_ / "link_to_file", std::string("a\xff\0b", 4), Stage::Open, {}},
      {root_ / "at_limit", std::string(kLimit, 'x'), Stage::Open, {}},
      {root_ / "nothing", std::nullopt, Stage::Open, {}},
      {root_ / "folder", std::nullopt, Stage::Refused, "is a folder, not a file"},
      {root_ / "link_to_folder", std::nullopt, Stage::Refused, "is a folder, not a file"},
      {root_ / "pipe", std::nullopt, Stage::Refused, "is a named pipe, not a regular file"},
      {root_ / "link_to_pipe", std::nullopt, Stage::Refused, "is a named pipe, not a regular file"},
      {"/dev/zero", std::nullopt, Stage::Refused, "is a device, not a regular file"},
      {"/dev/urandom", std::nullopt, Stage::Refused, "is a device, not a regular file"},
      {root_ / "over_limit", std::nullopt, Stage::Refused, "is 1001 bytes, more than the 1000 bytes allowed for this file"},
      {root_ / "sparse", std::nullopt, Stage::Refused,
       "is 107374182400 bytes, more than the 1000 bytes allowed for this file"},
      // A kernel file says it has no size; its bytes are counted as they come.
      {"/proc/self/status", std::nullopt, Stage::Refused, "grew past the 1000 bytes allowed for this file"},
  };
  for (const Case& c : cases) {
    const auto read = base::read_file(c.path, kLimit);
    const auto opened = base::open_regular_file(c.path, kLimit);
    if (c.bytes) {
      ASSERT_TRUE(read) << c.path << ": " << read.error().message;
      EXPECT_EQ(*read, *c.bytes) << c.path;
      ASSERT_TRUE(opened) << c.path;
      EXPECT_GE(opened->fd(), 0);
      EXPECT_EQ(opened->size(), c.bytes->size()) << c.path;
      continue;
    }
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().stage, c.stage) << c.path;
    if (c.message.empty()) EXPECT_FALSE(read.error().message.empty()) << c.path;
    else EXPECT_EQ(read.error().message, c.message) << c.path;
    // Opening alone refuses the same (a kernel file's true size shows only when read).
    if (c.path != "/proc/self/status") {
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error().message, read.error().message) << c.path;
    }
  }
  // The text reader refuses the same way, with the same words.
  EXPECT_EQ(base::read_text_file(root_ / "pipe").error(), "is a named pipe, not a regular file");
}

}  // namespace

namespace {

// The size the system gives for a file is where reading starts from, not where it stops.
TEST_F(TempDir, ReadFileReturnsEveryByteWhateverTheSizeSays) {
  std::string large(5 * 1024 * 1024 + 7, '\0');  // several read steps and large pages
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 3);
  touch("large", large);
  touch("empty", "");
  EXPECT_TRUE(contents(root_ / "large") == large);
  EXPECT_EQ(contents(root_ / "empty"), "");
  // A kernel file says it has no size but has bytes.
  const std::string status = contents("/proc/self/status");
  EXPECT_NE(status.find("Name:"), std::string::npos);
  EXPECT_EQ(status.back(), '\n');
}

}  // namespace
