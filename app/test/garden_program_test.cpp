// The garden program itself, run as a child process in a scratch working directory that links
// to the repository's data: its command line, start-up to the menu, a new game, a test script,
// quick load without a save, closing the window, and the profile data server of debug mode.
// Windowed cases need an X display (xvfb-run) and drive the window with the window_control tool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/render/image.hpp"
#include "app/settings.hpp"
#include "app/test/own_display.hpp"
#include "app/test/temp_folder.hpp"
#include "base/test/profiler_report.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kTitle = "Zaf";

// The grown garden's golden picture, 256 x 144; made with scripts/garden_picture.sh.
constexpr const char* kGrownGarden = "app/test/data/grown_garden.png";

// A scratch working directory holding data/ and tests/ as links to the repository's.
class ProgramDir {
 public:
  ProgramDir() {
    const fs::path repo = fs::current_path();
    fs::create_directory_symlink(repo / "data", temp_.path() / "data");
    if (fs::exists(repo / "tests")) fs::create_directory_symlink(repo / "tests", temp_.path() / "tests");
  }
  // With a tests/ folder of its own holding one script.
  ProgramDir(const std::string& test_name, const std::string& script) {
    fs::create_directory_symlink(fs::current_path() / "data", temp_.path() / "data");
    fs::create_directory(temp_.path() / "tests");
    std::ofstream(temp_.path() / "tests" / (test_name + ".lua")) << script;
  }
  // With a data/ folder of its own that links to everything of the repository's data but the
  // file `missing` (a path inside data/), which is left out, or holds `text` when that is given.
  struct WithoutDataFile {
    std::string missing;
    std::optional<std::string> text = std::nullopt;
  };
  explicit ProgramDir(const WithoutDataFile& without) {
    mirror(fs::current_path() / "data", temp_.path() / "data", without.missing);
    if (without.text) std::ofstream(temp_.path() / "data" / without.missing, std::ios::binary) << *without.text;
  }
  const fs::path& path() const { return temp_.path(); }
  // The text of the run's log file (the only one in the folder).
  std::string log() const {
    for (const auto& entry : fs::directory_iterator(path())) {
      if (entry.path().extension() == ".log") {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
    }
    return {};
  }

 private:
  // Links every entry of the folder `from` into `to`, except the one that `missing` leads
  // through: that one is mirrored the same way, or left out where `missing` ends.
  static void mirror(const fs::path& from, const fs::path& to, const fs::path& missing) {
    fs::create_directories(to);
    const fs::path first = *missing.begin();
    const fs::path rest = missing.lexically_relative(first);
    for (const auto& entry : fs::directory_iterator(from)) {
      if (entry.path().filename() != first)
        fs::create_symlink(entry.path(), to / entry.path().filename());
      else if (rest != ".")
        mirror(entry.path(), to / first, rest);
    }
  }

  app::test::TempFolder temp_;
};

// A started child process with its standard output and error in files.
class Child {
 public:
  Child(const fs::path& dir, const std::vector<std::string>& args) : dir_(dir) {
    const std::string suppressions = (fs::current_path() / "scripts" / "lsan.supp").string();
    pid_ = fork();
    if (pid_ == 0) {
      // The GPU stack's allocations kept for the process's life, as the test script suppresses them.
      setenv("LSAN_OPTIONS", ("suppressions=" + suppressions + ":print_suppressions=0").c_str(), 0);
      // A windowed run ends with a few allocations inside driver modules that are unloaded by
      // then, which no suppression can name; this test is about the program's exit status, and
      // the modules' own tests look for leaks.
      if (std::getenv("DISPLAY")) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::FILE* out = std::freopen("stdout.txt", "w", stdout);
      std::FILE* err = std::freopen("stderr.txt", "w", stderr);
      if (!out || !err) _exit(127);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(GARDEN_PATH));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(GARDEN_PATH, argv.data());
      _exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the child ended within `timeout`, else nothing.
  std::optional<int> wait(std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return status_;
  }
  std::string out() const { return read(dir_ / "stdout.txt"); }
  std::string err() const { return read(dir_ / "stderr.txt"); }

 private:
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs the window_control tool on the program's window; its exit status.
int control(const std::vector<std::string>& args) {
  std::string command = std::string(WINDOW_CONTROL_PATH) + " " + kTitle;
  for (const std::string& a : args) command += " '" + a + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The picture in a PNG file; empty when it cannot be read.
app::render::image::Image read_png(const fs::path& file) {
  app::render::image::Image image;
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  app::render::image::decode_png(bytes, app::render::image::kMaxSide, image, error);
  return image;
}

// A screenshot of the window; empty when none could be taken.
app::render::image::Image screenshot(const fs::path& file) {
  if (control({"shot", file.string()}) != 0) return {};
  return read_png(file);
}

// How many different colours the pixels of a rectangle hold (each channel in steps of 16).
std::size_t colours_in(const app::render::image::Image& image, std::uint32_t x0, std::uint32_t y0,
                       std::uint32_t x1, std::uint32_t y1) {
  std::set<std::uint32_t> colours;
  for (std::uint32_t y = y0; y < std::min(y1, image.height); ++y) {
    for (std::uint32_t x = x0; x < std::min(x1, image.width); ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      colours.insert((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4));
    }
  }
  return colours.size();
}

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Takes screenshots until one satisfies `wanted` or `timeout` has passed; the last one taken.
template <typename F>
app::render::image::Image picture_when(const fs::path& file, std::chrono::seconds timeout, F&& wanted) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  app::render::image::Image image;
  do {
    image = screenshot(file);
    if (image.width > 0 && wanted(image)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < until);
  return image;
}

// The tail of a text, for failure messages.
std::string tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

TEST(GardenProgram, HelpPrintsTheUsageAndExitsZero) {
  ProgramDir dir;
  Child child(dir.path(), {"-h", "-n", "x"});
  ASSERT_EQ(child.wait(std::chrono::seconds(30)), 0);
  EXPECT_THAT(child.out(), HasSubstr(std::string("Usage: ") + GARDEN_PATH + " FILE [options]\n\nOptions:\n"));
  EXPECT_THAT(child.out(), HasSubstr("-c, --convert VOX_FILE"));
  EXPECT_THAT(dir.log(), HasSubstr("Version:0.15.2"));
}

TEST(GardenProgram, BadOptionsAndNamesExitOneWithAMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"}, {"-b"}, {"-n", "a", "-n", "b"}, {"-l", "../outside"}, {"-t", "sub/x"}, {"-n", ""},
  };
  for (const auto& args : cases) {
    ProgramDir dir;
    Child child(dir.path(), args);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 1) << ::testing::PrintToString(args);
    EXPECT_THAT(child.err(), HasSubstr("[ERROR]")) << ::testing::PrintToString(args);
  }
}

TEST(GardenProgram, StartsToTheMenuAndClosingExitsZeroAndSavesTheSettings) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  ProgramDir dir;
  Child child(dir.path(), {});
  ASSERT_EQ(control({"wait", "60"}), 0) << "no window appeared: " << child.err();
  // The menu's items stand at column 9 from row 11 in cells of 28.8 x 48 pixels (the window
  // opens 1080 pixels high; the shot may be clipped to a smaller virtual screen): text shows
  // there (it fades in), the band below the items holds none.
  const auto items_shown = [](const app::render::image::Image& image) {
    const std::uint32_t row = 48;
    return colours_in(image, 259, 11 * row, 500, 15 * row) > colours_in(image, 259, 17 * row, 500, 21 * row) + 4;
  };
  const auto image = picture_when(dir.path() / "menu.png", std::chrono::seconds(90), items_shown);
  ASSERT_GT(image.width, 0u);
  EXPECT_TRUE(items_shown(image)) << "no menu text in " << (dir.path() / "menu.png");

  control({"key", "F6"});  // quick load without any save: a message, and the menu stays
  for (int i = 0; i < 100 && dir.log().find("Quick load: there is no saved garden") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(dir.log(), HasSubstr("Quick load: there is no saved garden"));

  ASSERT_EQ(control({"close"}), 0);
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << tail(child.err());
  EXPECT_TRUE(fs::exists(dir.path() / "config.txt"));
}

// Starts the program with `args` (after `prepare` has set up its working folder), waits for a
// varied picture of the world, closes the window and expects exit status 0; the run's log.
std::string expect_a_world(const std::vector<std::string>& args, const std::string& shot,
                           const std::function<void(const fs::path&)>& prepare = {}) {
  ProgramDir dir;
  if (prepare) prepare(dir.path());
  // Bounce rounds take seconds per column on the software driver: the world is shown with global
  // illumination's lighting steps only.
  app::settings::Settings settings;
  settings.gi_update_speed = 0.0f;
  settings.save(dir.path() / app::settings::kFileName);
  Child child(dir.path(), args);
  EXPECT_EQ(control({"wait", "120"}), 0) << "no window appeared: " << child.err();
  const auto varied = [](const app::render::image::Image& image) {
    return colours_in(image, 0, 0, image.width, image.height) > 20;
  };
  const auto image = picture_when(dir.path() / shot, std::chrono::seconds(120), varied);
  EXPECT_GT(image.width, 0u);
  EXPECT_TRUE(varied(image)) << "the frame is nearly uniform: " << (dir.path() / shot);
  EXPECT_EQ(control({"close"}), 0);
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << tail(child.err());
  return dir.log();
}

TEST(GardenProgram, NewGameShowsAWorld) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  expect_a_world({"-n", "test"}, "world.png");
}

TEST(GardenProgram, ATestScriptShowsItsWorld) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  EXPECT_THAT(expect_a_world({"-t", "flat"}, "flat.png"), HasSubstr("Running the test tests/flat.lua"));
}

TEST(GardenProgram, ABadTestScriptExitsOneNamingItsFileAndLine) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"size = {x = 32, y = 32, z = 32}\nfunction init()\n  os.execute('touch hacked')\nend\n",
       "tests/bad.lua:3: attempt to index a nil value (global 'os')"},
      {"size = {x = 32, y = 32, z = 32}\nfunction init()\n  local t = create_test()\n"
       "  t:add_hotbar(0, 'Dance', 'x')\n  return t\nend\n",
       "tests/bad.lua:4: add_hotbar: invalid action type \"Dance\""},
      // Soil 32 voxels deep: its terrain would not fit the renderer's mesh buffers.
      {"size = {x = 128, y = 40, z = 128}\nfunction init()\n  local t = create_test()\n"
       "  t:create_terrain_box('soil', 1, 1, 1, 127, 33, 127)\n  return t\nend\n",
       "tests/bad.lua: the terrain is too large to draw: it needs 1032 MB of vertex buffer and 306 MB of index "
       "buffer, and the renderer holds 900 MB and 360 MB for terrain"},
  };
  for (const auto& [script, error] : cases) {
    ProgramDir dir("bad", script);
    Child child(dir.path(), {"-t", "bad"});
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1) << script;
    EXPECT_THAT(child.err(), HasSubstr(error));
    EXPECT_FALSE(fs::exists(dir.path() / "hacked"));
  }
}

// An interface image missing: the program stops at start with the file's name, before the new
// game is played, not when the image is first drawn (the gradient: at the first Escape).
TEST(GardenProgram, AMissingInterfaceImageStopsTheStartNamingIt) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  for (const char* image : {"menu_gradient.png", "crosshair.png"}) {
    ProgramDir dir(ProgramDir::WithoutDataFile{std::string("textures/") + image});
    Child child(dir.path(), {"-n", "x"});
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1) << image;
    EXPECT_THAT(child.err(), HasSubstr("Failed to find background image: file data/textures/" + std::string(image)));
  }
}

// A data file that a game reads while it is played, missing or broken: the program stops at
// start naming the file, before the window opens, with exit status 1 and no fatal-error report
// (before, a missing shape ended the game when the first anchor was placed).
TEST(GardenProgram, AMissingOrBrokenDataFileStopsTheStartNamingIt) {
  const std::vector<ProgramDir::WithoutDataFile> cases{
      {"strings.ron"},
      {"shapes/anchor.ron"},
      {"shapes/pump.ron", "(shapes: [oops"},
      {"models/pump.glb"},
      {"models/watering_can.obj"},
      {"models/walkway.glb"},
      {"models/plants/fan.glb"},
      {"models/cursor.glb", "not a model"},
      {"species/oek.ron", "Params(name: \"oek\""},
      {"moss/moss.ron", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing + (c.text ? " broken" : " missing"));
    ProgramDir dir(c);
    Child child(dir.path(), {"-n", "x"});
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 1);
    EXPECT_THAT(child.err(), HasSubstr("data/" + c.missing));
    EXPECT_EQ(child.err().find("panicked"), std::string::npos) << child.err();
    EXPECT_EQ(dir.log().find("panicked"), std::string::npos);
    EXPECT_EQ(child.out().find("backtrace"), std::string::npos) << child.out();
  }
}

// A config.txt with a typo in it (the README's advice for computers without a GPU, misspelled):
// the start names the file, the line and the field, and closing the window leaves the file's
// bytes as they were.
TEST(GardenProgram, AConfigFileWithAMistakeIsNamedAndKeptAsItIs) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  ProgramDir dir;
  std::string text = app::settings::to_text(app::settings::Settings{});
  text.replace(text.find("gi_update_speed: 2.0"), 20, "gi_updat_speed: 0.0");
  std::ofstream(dir.path() / "config.txt", std::ios::binary) << text;
  Child child(dir.path(), {});
  ASSERT_EQ(control({"wait", "60"}), 0) << "no window appeared: " << child.err();
  EXPECT_THAT(dir.log(), HasSubstr("config.txt line 9, field gi_updat_speed"));
  EXPECT_THAT(dir.log(), HasSubstr("missing: gi_update_speed"));
  ASSERT_EQ(control({"close"}), 0);
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << tail(child.err());
  std::ifstream in(dir.path() / "config.txt", std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, text);
  EXPECT_THAT(dir.log(), HasSubstr("Settings not saved"));
}

// A save under a name as people write it loads with -l, and the close saves it again under the
// same name: a byte order mark, Persian with a zero-width non-joiner, an emoji sequence with a
// zero-width joiner, a soft hyphen and a zero-width space (game/test/thread_test.cpp loads a
// table of such names through the game thread, as -l does). The save is the small real save
// the save readers' fuzz targets start from.
TEST(GardenProgram, ASaveUnderANamePeopleWriteLoadsWithTheLoadOption) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  const std::string name = "\ufeff\u0628\u0627\u063a\u200c\u0647\u0627 \U0001f469\u200d\U0001f33e Gar\u00adden\u200b1";
  const fs::path seed = fs::current_path() / "game" / "test" / "data" / "save_seed";
  const std::string log = expect_a_world({"-l", name}, "loaded.png", [&](const fs::path& dir) {
    fs::create_directories(dir / "saves");
    fs::copy(seed, dir / "saves" / name);
  });
  EXPECT_THAT(log, HasSubstr("Save File Serialization OK"));  // the close saved it again
  EXPECT_EQ(log.find("invalid save name"), std::string::npos);
}

TEST(GardenProgram, LoadingAMissingSaveFromTheCommandLineExitsOne) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  ProgramDir dir;
  Child child(dir.path(), {"-l", "nothing here"});
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1);
  EXPECT_THAT(child.err(), HasSubstr("There is no saved garden named \"nothing here\""));
}

// The garden of tests/garden.lua grown thirty days and drawn off screen by the game's own
// renderer (tools/garden_picture.cpp), against its golden picture made the same way: a frame
// that lacks the plants, the terrain or the sky, or shows them far from where they stand,
// differs by far more than two runs do (the water's waves, another build's rounding).
TEST(GardenProgram, AGardenGrownThirtyDaysLooksLikeItsPicture) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  const app::test::TempFolder dir;
  const fs::path shot = dir.path() / "grown_garden.png";
  const fs::path report = dir.path() / "picture.txt";
  // The GPU stack's allocations outlive the driver modules that make them.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(GARDEN_PICTURE_PATH) + " '" +
                              shot.string() + "' 30 256 144 2>'" + report.string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_EQ(status, 0) << tail(text.str());

  const auto got = read_png(shot);
  const auto golden = read_png(kGrownGarden);
  ASSERT_GT(golden.width, 0u) << kGrownGarden;
  ASSERT_EQ(got.width, golden.width);
  ASSERT_EQ(got.height, golden.height);
  double total = 0.0;
  std::size_t far = 0;
  const std::size_t pixels = static_cast<std::size_t>(got.width) * got.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const int d = std::abs(int(got.pixels[i * 4 + c]) - int(golden.pixels[i * 4 + c]));
      total += d;
      worst = std::max(worst, d);
    }
    if (worst > 48) ++far;
  }
  const double mean = total / double(pixels * 3);
  EXPECT_LT(mean, 8.0) << "mean difference per channel";
  EXPECT_LT(double(far) / double(pixels), 0.05) << "share of pixels far off";
  if (HasFailure()) {
    // Kept for a look (the folder goes with the test).
    const fs::path kept = fs::temp_directory_path() / "grown_garden_failed.png";
    std::error_code ignored;
    fs::copy_file(shot, kept, fs::copy_options::overwrite_existing, ignored);
    std::cerr << "the picture is kept as " << kept << "\n";
  }
}

// The profile data server's report, read from 127.0.0.1:8585; empty when nothing answers.
std::string read_profile_server() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8585);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The scope names of a profiler report, by thread name.
std::map<std::string, std::set<std::string>> scopes_by_thread(
    const std::map<std::string, std::vector<base::test::ReportedScope>>& report) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [thread, scopes] : report)
    for (const auto& scope : scopes) out[thread].insert(scope.name);
  return out;
}

// In debug mode the running game serves the scopes of its threads: the window's (which also
// draws), the game thread's and the plant worker's, after a few frames and one garden day.
//
// On a display shared with tests running in parallel (every renderer test opens a window of the
// program's title), the keys and the close would go to whichever such window the control tool
// finds first, and the program would never see R: the test runs on a display of its own. A drawn
// frame of the software driver takes seconds, and a minute under load, so the wait is bounded by
// the program's progress rather than by the clock.
TEST(GardenProgram, InDebugModeServesTheScopesOfEveryThread) {
  if (!have_display()) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  const auto own = app::test::use_own_display();
  ASSERT_TRUE(own.has_value()) << own.error();
  ProgramDir dir;
  app::settings::Settings settings;
  settings.gi_update_speed = 0.0f;
  settings.debug_mode = true;
  settings.save(dir.path() / app::settings::kFileName);
  Child child(dir.path(), {"-t", "garden"});
  ASSERT_EQ(control({"wait", "120"}), 0) << "no window appeared: " << child.err();
  for (int i = 0; i < 100 && dir.log().find("Profile data server") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (dir.log().find("The profile data server is not running") != std::string::npos) {
    control({"close"});
    (void)child.wait(std::chrono::seconds(120));
    GTEST_SKIP() << "another program holds port 8585";
  }
  ASSERT_THAT(dir.log(), HasSubstr("Profile data server started on 127.0.0.1:8585"));

  // R tapped every two seconds asks the plant worker for a day; wait until a day's scopes show,
  // and a drawn frame's (the first ones are slow on the software driver). The wait fails when
  // the window has drawn kFramesForADay frames since its first one without a day (R does not
  // reach the game), or when the main thread has recorded nothing new for kStalled (the program
  // hangs).
  constexpr std::uint32_t kFramesForADay = 30;
  constexpr auto kStalled = std::chrono::minutes(5);
  std::map<std::string, std::set<std::string>> threads;
  const auto day_done = [&] {
    return threads["plant worker"].contains("timestep") && threads["main"].contains("RenderThread::frame");
  };
  std::optional<std::uint32_t> first_drawn;  // the frame counter of the first drawn frame seen
  std::uint32_t drawn = 0;                   // and of the latest
  std::uint64_t main_latest_us = 0;          // the latest start of a main thread's scope
  std::uint64_t longest_frame_us = 0, longest_day_us = 0;
  auto progressed = std::chrono::steady_clock::now();
  for (;;) {
    control({"key", "r"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto report = base::test::parse_report(read_profile_server());
    threads = scopes_by_thread(report);
    if (const auto main = report.find("main"); main != report.end()) {
      for (const auto& scope : main->second) {
        if (scope.start_us > main_latest_us) {
          main_latest_us = scope.start_us;
          progressed = std::chrono::steady_clock::now();
        }
        if (scope.name == "RenderThread::frame") {
          drawn = std::max(drawn, scope.frame);
          if (!first_drawn) first_drawn = scope.frame;
          longest_frame_us = std::max(longest_frame_us, scope.duration_us);
        }
      }
    }
    if (const auto worker = report.find("plant worker"); worker != report.end())
      for (const auto& scope : worker->second)
        if (scope.name == "plant timestep") longest_day_us = std::max(longest_day_us, scope.duration_us);
    if (day_done()) break;
    if (first_drawn && drawn - *first_drawn > kFramesForADay) break;
    if (std::chrono::steady_clock::now() - progressed > kStalled) break;
  }
  ASSERT_TRUE(day_done()) << "no garden day or drawn frame in the report; threads: " << threads.size()
                          << ", drawn frames since the first: " << (first_drawn ? drawn - *first_drawn : 0) << "\n"
                          << tail(dir.log());
  const struct {
    const char* thread;
    const char* scope;
  } expected[] = {
      {"main", "frame"},
      {"main", "RenderThread::frame"},
      {"main", "render_frame"},
      {"main", "prepare_indirect_buffer_voxelize"},
      {"main", "draw_prepared_indirect_voxelize"},
      {"main", "update_shadow_map"},
      {"main", "app::render::ui::UiRenderer::frame"},
      {"game", "game::Game::frame"},
      {"game", "game::Game::handle_data_rx"},
      {"game", "game::water2::Water2::update"},
      {"plant worker", "plant timestep"},
      {"plant worker", "libvirid::garden::Garden::create_terrain"},
      {"plant worker", "leaf::update_leaves"},
  };
  for (const auto& [thread, scope] : expected) EXPECT_TRUE(threads[thread].contains(scope)) << thread << ": " << scope;

  // The close is taken once the frame being drawn is done, and its save waits for a day in
  // progress: the wait for the end allows for a few of the program's frames and days as long as
  // the report showed them under this load.
  ASSERT_EQ(control({"close"}), 0);
  const auto end_wait = std::chrono::seconds(120) + std::chrono::ceil<std::chrono::seconds>(std::chrono::microseconds(
                                                        3 * longest_frame_us + 2 * longest_day_us));
  EXPECT_EQ(child.wait(end_wait), 0) << "no end within " << end_wait.count() << " s\n" << tail(child.err());
}

}  // namespace
