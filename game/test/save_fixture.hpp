// game/test/save_fixture.hpp
// Saving and loading tests run in a fresh working folder of their own, so the saves they write
// never land in the repository; the folder sees the repository's data/ through a link.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace game::test {

class InSaveFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    home_ = fs::current_path();
    folder_ = fs::temp_directory_path() / ("garden-saves-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::create_directory_symlink(home_ / "data", folder_ / "data");
    fs::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static std::filesystem::path save_folder(const std::string& name) {
    return std::filesystem::current_path() / "saves" / name;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path home_;
  std::filesystem::path folder_;
};

}  // namespace game::test
