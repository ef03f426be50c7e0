/*
 * Tests ResourceStore with Number, a resource whose file holds one integer. load_file adds one
 * entry per file that loads, in load order, and finds it by the file's stem. A file that fails is
 * logged with its stem and error and takes no slot. Of two files with equal stems, find returns
 * the first. load_strictly walks a folder and its subfolders, and fails with the path of the first
 * bad file or of a folder that cannot be walked.
 */
#include "game/resource_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "base/test/log_capture.hpp"

namespace {

namespace fs = std::filesystem;

// A resource whose file holds one number; anything else fails to load.
struct Number {
  // The store hands this back from find as the entry's position in load order.
  struct Index {
    std::uint64_t value;
  };
  int value = 0;
  // The name argument is ignored; the error names the path, and the store's log line adds the stem
  // in front of it.
  static std::expected<Number, std::string> load(std::string_view, const fs::path& path) {
    std::ifstream in(path);
    int v = 0;
    // Extraction fails for text such as "hello" or "two", and for a file that cannot be opened.
    if (!(in >> v)) return std::unexpected("file " + path.string() + ": not a number");
    return Number{v};
  }
};

class ResourceStoreTest : public base::test::LogCapture {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes out of each other's folders.
    dir_ = fs::temp_directory_path() / ("resource_store_test_" + std::to_string(::getpid()));
    // The "sub" folder must exist before write puts files in it.
    fs::create_directories(dir_ / "sub");
    LogCapture::SetUp();
  }
  void TearDown() override {
    LogCapture::TearDown();
    fs::remove_all(dir_);
  }
  // The temporary ofstream is flushed and closed at the end of its statement, so the file is
  // complete before the path is returned for loading.
  fs::path write(const fs::path& relative, const std::string& text) {
    std::ofstream(dir_ / relative) << text;
    return dir_ / relative;
  }
  fs::path dir_;
};

TEST_F(ResourceStoreTest, KeepsLoadedFilesByNameInLoadOrder) {
  game::resource_store::ResourceStore<Number> store;
  store.load_file(write("anchor.ron", "1"));
  store.load_file(write("note.txt", "hello"));
  store.load_file(write("sub/ladder.ron", "3"));  // read where it was found
  store.load_file(write("pump.ron", "2"));
  store.load_file(write("sub/anchor.ron", "4"));

  // Five loads with one failure give four entries; the second "anchor" is kept even though find
  // never returns it.
  ASSERT_EQ(store.entries().size(), 4u);
  const auto ladder = store.find("ladder");
  ASSERT_TRUE(ladder);
  // Index 1 rather than 2: note.txt failed and took no slot, so ladder is the second entry after
  // anchor at 0.
  EXPECT_EQ(ladder->first.value, 1u);
  EXPECT_EQ(ladder->second->value, 3);
  EXPECT_EQ(store.find("pump")->first.value, 2u);
  EXPECT_EQ(store.find("anchor")->second->value, 1) << "the first of two equal names wins";
  EXPECT_FALSE(store.find("note"));
  // Lookups go by stem only, so the full file name misses.
  EXPECT_FALSE(store.find("anchor.ron"));

  const std::string log = text();
  EXPECT_NE(log.find("Loading " + (dir_ / "sub/ladder.ron").string()), std::string::npos);
  // The log joins the stem and the loader's error with a colon and no space.
  EXPECT_NE(log.find("Failed to load note:file " + (dir_ / "note.txt").string() + ": not a number"),
            std::string::npos)
      << log;
}

// At start the folder must read whole: the first file that fails is named, and a folder that
// cannot be walked too; the same files in a folder that reads whole give the same store.
TEST_F(ResourceStoreTest, LoadingStrictlyNamesTheFileThatFails) {
  write("anchor.ron", "1");
  write("sub/ladder.ron", "3");
  const auto whole = game::resource_store::ResourceStore<Number>::load_strictly(dir_);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->entries().size(), 2u);
  EXPECT_EQ(whole->find("ladder")->second->value, 3);

  write("sub/pump.ron", "two");
  const auto broken = game::resource_store::ResourceStore<Number>::load_strictly(dir_);
  ASSERT_FALSE(broken);
  // rfind with position 0 tests a prefix: the error must begin with the failing file's path.
  EXPECT_EQ(broken.error().rfind((dir_ / "sub/pump.ron").string() + ": ", 0), 0u) << broken.error();

  const auto missing = game::resource_store::ResourceStore<Number>::load_strictly(dir_ / "none");
  ASSERT_FALSE(missing);
  // A folder that does not exist fails too, and its path must appear in the error.
  EXPECT_NE(missing.error().find((dir_ / "none").string()), std::string::npos) << missing.error();
}

}  // namespace
