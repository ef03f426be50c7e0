/*
 * Exercises the settings file from both sides. to_text and parse must give back the record they
 * were given, with an exact CRLF layout for the defaults, while read_text reads field by field and
 * reports mistakes but keeps what still reads. Text cases are built by edited and changed_edited
 * from kDefaultLines or the changed_settings record, and each case is run through both readers.
 * The SettingsFile fixture gives every test its own temporary folder and captured log, so
 * Settings::load, load_reporting and save can be checked for what they keep, what they log and
 * which files they leave behind. The number ranges are checked against the defaults and the
 * settings menu.
 */
#include "app/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/menu.hpp"
#include "base/files.hpp"
#include "base/test/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using app::input::KeyPosition;
using app::input::keyboard;
using app::input::mouse;
using app::settings::KeyBindings;
using app::settings::Settings;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The file as saved for the default settings, line by line.
const std::vector<std::string> kDefaultLines{
    "(",
    "    volume: 0.5,",
    "    mouse_speed: 1.0,",
    "    fullscreen: false,",
    "    debug_mode: false,",
    "    fov: 60.0,",
    "    invert_mouse_y: false,",
    "    invert_scroll: false,",
    "    gi_update_speed: 2.0,",
    "    key_bindings: (",
    "        left: Keyboard(Code(KeyA)),",
    "        right: Keyboard(Code(KeyD)),",
    "        up: Keyboard(Code(KeyW)),",
    "        down: Keyboard(Code(KeyS)),",
    "        sprint: Keyboard(Code(ShiftLeft)),",
    "        crawl: Keyboard(Code(ControlLeft)),",
    "        jump: Keyboard(Code(Space)),",
    "        select: (Keyboard(Code(Digit1)), Keyboard(Code(Digit2)), Keyboard(Code(Digit3)), "
    "Keyboard(Code(Digit4)), Keyboard(Code(Digit5)), Keyboard(Code(Digit6)), Keyboard(Code(Digit7)), "
    "Keyboard(Code(Digit8)), Keyboard(Code(Digit9)), Keyboard(Code(Digit0))),",
    "        use_item: Mouse(Right),",
    "        use_world: Mouse(Left),",
    "        drop: Keyboard(Code(KeyQ)),",
    "        inventory: Keyboard(Code(Tab)),",
    "        run_simulation: Keyboard(Code(KeyR)),",
    "    ),",
    ")",
};

// Puts sep between lines and none after the last, so the default file ends on its closing
// parenthesis with no line break.
std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? std::string(sep) : "") + lines[i];
  return out;
}

// The default file with one piece of text replaced (which must occur once).
std::string edited(std::string_view from, std::string_view to) {
  // The default file is joined with LF here, unlike the CRLF that to_text writes. A piece found
  // twice or not at all fails the test, since the edit would otherwise land on the wrong line or
  // nowhere.
  std::string text = join(kDefaultLines, "\n");
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every field away from its default.
Settings changed_settings() {
  Settings s;
  s.volume = 0.1f;
  s.mouse_speed = -2.5f;
  s.fullscreen = true;
  s.debug_mode = true;
  s.fov = 3.0f;
  s.invert_mouse_y = true;
  s.invert_scroll = true;
  // A value this small checks that numbers are written as the plain decimal 0.0000001 rather than
  // with an exponent, as the round-trip test asserts.
  s.gi_update_speed = 0.0000001f;
  KeyBindings& k = s.key_bindings;
  k.left = keyboard(KeyPosition::ArrowLeft);
  k.right = keyboard(KeyPosition::ArrowRight);
  k.up = keyboard(KeyPosition::ArrowUp);
  k.down = keyboard(KeyPosition::ArrowDown);
  k.sprint = keyboard(KeyPosition::ShiftRight);
  k.crawl = keyboard(KeyPosition::ControlRight);
  k.jump = mouse(app::input::button::Other{7});
  // Counts on F1 and the next nine key positions being consecutive in KeyPosition, which gives F1
  // to F10. Slot 9 is then overwritten, so F9 is the last function key the tuple keeps.
  for (std::size_t i = 0; i < k.select.size(); ++i)
    k.select[i] = keyboard(static_cast<KeyPosition>(static_cast<std::size_t>(KeyPosition::F1) + i));
  k.select[9] = keyboard(app::input::native::Unidentified{});
  k.use_item = keyboard(app::input::native::Windows{57});
  k.use_world = mouse(app::input::button::Middle{});
  // A native code near the top of the unsigned 32-bit range, to check that large integers write
  // and read back.
  k.drop = keyboard(app::input::native::Xkb{4000000000u});
  k.inventory = keyboard(KeyPosition::KeyE);
  k.run_simulation = keyboard(KeyPosition::F35);
  return s;
}

// The 25 default lines joined by CRLF hold 24 line breaks and no trailing one; the byte count
// fixes the whole layout, indentation included.
TEST(Settings, DefaultFileHasItsExactLayout) {
  const std::string text = app::settings::to_text(Settings{});
  EXPECT_EQ(text, join(kDefaultLines, "\r\n"));
  EXPECT_EQ(text.size(), 944u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
}

TEST(Settings, RoundTripsDefaultsAndEveryFieldChanged) {
  for (const Settings& s : {Settings{}, changed_settings()}) {
    // Each record is written and parsed back; the equality covers every field, each key binding
    // included.
    const auto back = app::settings::parse(app::settings::to_text(s));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, s);
  }
  const std::string text = app::settings::to_text(changed_settings());
  EXPECT_THAT(text, HasSubstr("    volume: 0.1,\r\n"));
  EXPECT_THAT(text, HasSubstr("    mouse_speed: -2.5,\r\n"));
  EXPECT_THAT(text, HasSubstr("    fov: 3.0,\r\n"));
  EXPECT_THAT(text, HasSubstr("    gi_update_speed: 0.0000001,\r\n"));
  EXPECT_THAT(text, HasSubstr("        jump: Mouse(Other(7)),\r\n"));
  // The select tuple ends with F1 to F9 in place of the digits, then the unidentified native key,
  // which is written as Unidentified(Unidentified).
  EXPECT_THAT(text, HasSubstr("Keyboard(Code(F9)), Keyboard(Unidentified(Unidentified))),\r\n"));
  EXPECT_THAT(text, HasSubstr("        use_item: Keyboard(Unidentified(Windows(57))),\r\n"));
}

TEST(Settings, ReadsHandEditedFiles) {
  Settings big_fov;
  big_fov.fov = 500.0f;
  Settings backwards;
  backwards.mouse_speed = -1.0f;
  Settings shared_key;
  shared_key.key_bindings.use_item = keyboard(KeyPosition::Space);
  struct Case {
    std::string text;
    Settings want;
  };
  // Every case must parse whole to its want. Unknown fields are skipped whatever value they hold,
  // and one key may be bound to two actions, as Space for jump and use_item shows.
  const Case cases[] = {
      {join(kDefaultLines, "\n"), Settings{}},                        // LF line breaks
      {join(kDefaultLines, ""), Settings{}},                          // one line
      {"Settings" + join(kDefaultLines, "\r\n"), Settings{}},         // with the record names
      {edited("key_bindings: (", "key_bindings: KeyBindings ("), Settings{}},
      {"// my settings\n" + edited("fov: 60.0,", "fov: /* wider */ 60, // degrees") + "\n/* end */ \n",
       Settings{}},                                                   // comments, an integer float
      {edited("    run_simulation: Keyboard(Code(KeyR)),\n    ),\n)", "    run_simulation: Keyboard(Code(KeyR))\n    )\n)"),
       Settings{}},                                                   // no trailing commas
      {edited("fov: 60.0", "fov: 500.0"), big_fov},
      {edited("mouse_speed: 1.0", "mouse_speed: -1"), backwards},     // negative speeds are allowed
      {edited("use_item: Mouse(Right)", "use_item: Keyboard(Code(Space))"), shared_key},
      {edited("fullscreen: false,", "fullscreen: false, brightness: [1, {\"a\": (2, Some(3))}],"), Settings{}},
      {edited("left: Keyboard(Code(KeyA)),", "left: Keyboard(Code(KeyA)), mouse_look: Mouse(Left),"), Settings{}},
  };
  for (const auto& c : cases) {
    const auto read = app::settings::parse(c.text);
    ASSERT_TRUE(read) << c.text << "\n -> " << read.error().to_string();
    EXPECT_EQ(*read, c.want) << c.text;
    // Field by field the same; only a name the game does not know is worth a word.
    const auto reading = app::settings::read_text(c.text);
    EXPECT_EQ(reading.settings, c.want) << c.text;
    // read_text may note the unknown brightness and mouse_look fields, but it must not call
    // anything else in these cases a mistake.
    for (const auto& m : reading.mistakes) EXPECT_TRUE(m.unknown_field) << c.text << "\n -> " << m.what;
  }

  // Fields in another order: the default file's lines turned around.
  std::vector<std::string> reversed(kDefaultLines.begin() + 1, kDefaultLines.end() - 1);
  std::reverse(reversed.begin(), reversed.end());
  // The middle lines are reversed, so the key_bindings opening line now follows its fields and the
  // closing line comes before them.
  std::string turned = "(" + join(reversed, "\n") + ")";
  // Reversing also swaps the lines of the nested record's opening and closing: mend those two.
  turned.replace(turned.find("    ),"), 6, "    key_bindings: (");
  turned.replace(turned.rfind("    key_bindings: ("), 19, "    ),");
  const auto read = app::settings::parse(turned);
  ASSERT_TRUE(read) << turned << "\n -> " << read.error().to_string();
  EXPECT_EQ(*read, Settings{});
  // Reordered fields are not a mistake for the field-by-field reader either.
  EXPECT_TRUE(app::settings::read_text(turned).mistakes.empty());
}

// A file that fails, the error's kind and its position.
struct Refused {
  std::string text;
  base::notation::ErrorCode code;
  // Line and column count from 1, as the empty text's error at 1, 1 shows.
  std::size_t line;
  std::size_t column;
};

TEST(Settings, RefusesMalformedFilesWithThePlaceOfTheError) {
  using base::notation::ErrorCode;
  const Refused cases[] = {
      {"", ErrorCode::ExpectedRecord, 1, 1},
      {"Config" + join(kDefaultLines, "\n"), ErrorCode::WrongRecordName, 1, 1},
      {edited("key_bindings: (", "key_bindings: Bindings ("), ErrorCode::WrongRecordName, 10, 19},
      {edited("    gi_update_speed: 2.0,\n", ""), ErrorCode::MissingField, 24, 1},
      {edited("        run_simulation: Keyboard(Code(KeyR)),\n", ""), ErrorCode::MissingField, 23, 5},
      {edited("run_simulation: Keyboard(Code(KeyR)),", "run_simulation: Keyboard(Code(KeyR)), run_simulation: Mouse(Left),"),
       ErrorCode::DuplicateField, 23, 47},
      {edited("fov: 60.0,", "fov: 60.0, fov: 70.0,"), ErrorCode::DuplicateField, 6, 16},
      {join(kDefaultLines, "\n") + "\n)", ErrorCode::TrailingCharacters, 26, 1},
      {join(kDefaultLines, "\n") + " x", ErrorCode::TrailingCharacters, 25, 3},
      {edited("fullscreen: false", "fullscreen: 0"), ErrorCode::WrongKind, 4, 17},
      {edited("volume: 0.5", "volume: \"loud\""), ErrorCode::WrongKind, 2, 13},
      {edited("left: Keyboard(Code(KeyA))", "left: Keyboard(Code(keya))"), ErrorCode::UnknownVariant, 11, 29},
      {edited(", Keyboard(Code(Digit0)))", ")"), ErrorCode::TupleLength, 18, 232},
      {edited(", Keyboard(Code(Digit0)))", ", Keyboard(Code(Digit0)), Keyboard(Code(Digit0)))"), ErrorCode::TupleLength, 18, 258},
      {edited("select: (Keyboard(Code(Digit1))", "select: [Keyboard(Code(Digit1))"), ErrorCode::WrongKind, 18, 17},
      {edited("drop: Keyboard(Code(KeyQ))", "drop: Mouse(Other(65536))"), ErrorCode::IntegerOutOfRange, 21, 27},
      {edited("fullscreen: false,", "fullscreen: false, extra: (a: ],"), ErrorCode::WrongKind, 4, 35},
      // Numbers the game cannot use.
      {edited("fov: 60.0", "fov: NaN"), ErrorCode::InvalidValue, 6, 10},
      {edited("fov: 60.0", "fov: inf"), ErrorCode::InvalidValue, 6, 10},
      {edited("mouse_speed: 1.0", "mouse_speed: NaN"), ErrorCode::InvalidValue, 3, 18},
      {edited("mouse_speed: 1.0", "mouse_speed: -inf"), ErrorCode::InvalidValue, 3, 18},
      {edited("volume: 0.5", "volume: NaN"), ErrorCode::InvalidValue, 2, 13},
      {edited("gi_update_speed: 2.0", "gi_update_speed: 1e39"), ErrorCode::InvalidValue, 9, 22},
      {edited("volume: 0.5", "volume: 0.5\xff"), ErrorCode::InvalidUtf8, 2, 16},
  };
  for (const auto& c : cases) {
    const auto read = app::settings::parse(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().code, c.code) << c.text << "\n -> " << read.error().to_string();
    EXPECT_EQ(read.error().line, c.line) << c.text << "\n -> " << read.error().to_string();
    EXPECT_EQ(read.error().column, c.column) << c.text << "\n -> " << read.error().to_string();
    // Field by field, the same file is never taken as whole.
    EXPECT_FALSE(app::settings::read_text(c.text).mistakes.empty()) << c.text;
  }
}

// Each test gets a folder in the system temp directory, named by process id and test name, so
// parallel runs and separate tests do not share files. The folder is emptied before the test and
// removed after it, and LogCapture collects the log lines the tests inspect.
class SettingsFile : public base::test::LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    dir_ = fs::temp_directory_path() /
           ("settings_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "config.txt";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    LogCapture::TearDown();
  }
  // Binary mode keeps CRLF line breaks and bad bytes exactly as given.
  void write(std::string_view text) { std::ofstream(file_, std::ios::binary) << text; }
  // A file that cannot be read gives "<unreadable>", which no expected text equals.
  std::string read() { return base::read_file(file_, base::kTextFileLimit).value_or("<unreadable>"); }
  // Lists the name of every entry in the folder, used to check that no temporary or backup file is
  // left beside the settings file.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  // The log lines, without the time stamp and level tag that start each.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      // A line without "] " is kept whole.
      const auto end_of_tag = line.find("] ");
      out.push_back(end_of_tag == std::string::npos ? line : line.substr(end_of_tag + 2));
    }
    return out;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(SettingsFile, MissingFileGivesTheDefaultsQuietly) {
  // A missing file loads the defaults without any log line.
  EXPECT_EQ(Settings::load(file_), Settings{});
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(files().empty());  // nothing is created until the first save
}

TEST_F(SettingsFile, SaveThenLoadGivesTheSameRecord) {
  changed_settings().save(file_);
  EXPECT_THAT(messages(), ElementsAre("Settings saved"));
  EXPECT_EQ(Settings::load(file_), changed_settings());
  Settings{}.save(file_);
  EXPECT_EQ(read(), join(kDefaultLines, "\r\n"));
  // Saving over an existing file writes the exact default text and leaves no other entry in the
  // folder.
  EXPECT_THAT(files(), ElementsAre("config.txt"));  // no new file left beside it
}

// The file with every field changed, with one piece of text replaced (which must occur once).
std::string changed_edited(std::string_view from, std::string_view to) {
  // Unlike edited, this starts from the CRLF text that to_text writes for changed_settings.
  std::string text = app::settings::to_text(changed_settings());
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A file with a mistake in it: the fields that still read keep their values, the report names
// the file, the line and the field, and the settings written on exit leave the file's bytes as
// they were.
TEST_F(SettingsFile, AFileWithAMistakeKeepsWhatReadsIsNamedAndIsNotOverwritten) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(Settings&)> lost;  // what the mistake costs, on changed_settings()
    std::vector<std::string> named;       // what the report names besides the file
  };
  const std::string whole = app::settings::to_text(changed_settings());
  // Each case states what its mistake costs. A misspelled field is reported, and the real field
  // counts as missing. A cut-off file loses every field from the cut on, so a text cut inside
  // mouse_speed's value "-2" keeps only volume. An unknown field costs nothing, and a field given
  // twice keeps its first value.
  const std::vector<Case> cases{
      {"misspelled field", changed_edited("gi_update_speed: 0.0000001,", "gi_updat_speed: 0,"),
       [](Settings& s) { s.gi_update_speed = Settings{}.gi_update_speed; },
       {"line 9, field gi_updat_speed", "missing: gi_update_speed"}},
      {"decimal comma", changed_edited("fov: 3.0,", "fov: 3,5,"), [](Settings& s) { s.fov = Settings{}.fov; },
       {"line 6, field fov"}},
      {"not a number", changed_edited("volume: 0.1,", "volume: loud,"),
       [](Settings& s) { s.volume = Settings{}.volume; }, {"line 2, field volume"}},
      {"not finite", changed_edited("mouse_speed: -2.5,", "mouse_speed: NaN,"),
       [](Settings& s) { s.mouse_speed = Settings{}.mouse_speed; }, {"line 3, field mouse_speed"}},
      {"bad key", changed_edited("left: Keyboard(Code(ArrowLeft))", "left: Keyboard(Code(Arrowleft))"),
       [](Settings& s) { s.key_bindings.left = KeyBindings{}.left; }, {"line 11, field key_bindings.left"}},
      {"unknown field", changed_edited("debug_mode: true,", "debug_mode: true, shadows: High,"), [](Settings&) {},
       {"line 5, field shadows"}},
      {"given twice", changed_edited("fov: 3.0,", "fov: 3.0, fov: 90.0,"), [](Settings&) {},
       {"line 6, field fov"}},
      {"cut off in the bindings", whole.substr(0, whole.find("select:")),
       [](Settings& s) {
         const KeyBindings defaults;
         KeyBindings& k = s.key_bindings;
         k.select = defaults.select;
         k.use_item = defaults.use_item;
         k.use_world = defaults.use_world;
         k.drop = defaults.drop;
         k.inventory = defaults.inventory;
         k.run_simulation = defaults.run_simulation;
       },
       {"line 18: the file ends", "missing: key_bindings.select"}},
      {"cut off in a value", whole.substr(0, whole.find("2.5,")) + "2",
       [](Settings& s) {
         const Settings defaults;
         s.mouse_speed = defaults.mouse_speed;
         s.fullscreen = defaults.fullscreen;
         s.debug_mode = defaults.debug_mode;
         s.fov = defaults.fov;
         s.invert_mouse_y = defaults.invert_mouse_y;
         s.invert_scroll = defaults.invert_scroll;
         s.gi_update_speed = defaults.gi_update_speed;
         s.key_bindings = defaults.key_bindings;
       },
       {"line 3, field mouse_speed: the file ends", "missing: fullscreen"}},
      {"empty", "", [](Settings& s) { s = Settings{}; }, {"line 1"}},
  };
  // For each case the file is written, loaded as at the start, then saved as at exit. The report
  // must begin with the file path and a space, contain each named piece, and open the last log
  // line after its prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    Settings want = changed_settings();
    c.lost(want);

    const auto loaded = Settings::load_reporting(file_);  // the start
    EXPECT_EQ(loaded.settings, want);
    EXPECT_THAT(loaded.problem, StartsWith(file_.string() + " "));
    for (const std::string& named : c.named) EXPECT_THAT(loaded.problem, HasSubstr(named));
    EXPECT_THAT(messages().back(), StartsWith("Settings Loading Error: " + loaded.problem));

    // Saving must leave the mistaken file's bytes unchanged and return a note that names the file;
    // files() shows that no copy was made.
    const std::string note = loaded.settings.save(file_);  // the exit
    EXPECT_THAT(note, HasSubstr(file_.string()));
    EXPECT_EQ(read(), c.text);
    EXPECT_THAT(files(), ElementsAre("config.txt"));
  }
}

// The settings menu's Apply writes the settings all the same, and keeps the file with the mistake
// beside it first.
TEST_F(SettingsFile, ApplyKeepsAFileWithAMistakeBesideTheNewOne) {
  // "fov: 3,5," splits the value at a decimal comma. With SetAside, the save first copies that
  // text to the path broken_copy_path gives, config.broken.txt beside the file, and then writes
  // the new settings.
  const std::string text = changed_edited("fov: 3.0,", "fov: 3,5,");
  write(text);
  Settings applied = Settings::load(file_);
  applied.fov = 75.0f;
  const std::string note = applied.save(file_, Settings::Unreadable::SetAside);
  EXPECT_THAT(note, HasSubstr("config.broken.txt"));
  EXPECT_EQ(app::settings::broken_copy_path(file_), dir_ / "config.broken.txt");
  EXPECT_EQ(base::read_file(dir_ / "config.broken.txt", base::kTextFileLimit).value_or(""), text);
  EXPECT_EQ(Settings::load(file_), applied);
  EXPECT_EQ(messages().back(), "Settings saved");

  // A file that reads whole is simply replaced, also on Apply, and the old copy stays as it was.
  Settings{}.save(file_, Settings::Unreadable::SetAside);
  // The second save replaces a file that reads whole and leaves the earlier broken copy untouched.
  EXPECT_EQ(read(), join(kDefaultLines, "\r\n"));
  EXPECT_EQ(base::read_file(dir_ / "config.broken.txt", base::kTextFileLimit).value_or(""), text);
}

// Writes changed_settings with one float changed and then loads it. A value outside its field's
// range falls back to that field's default and adds one log line. A kept value logs nothing, and
// the other fields keep their changed values in both cases.
TEST_F(SettingsFile, ANumberOutOfItsRangeTakesItsDefaultAndTheOtherFieldsStay) {
  struct Case {
    std::string_view field;
    float value;
    bool kept;
  };
  std::vector<Case> cases{
      {"mouse_speed", 1e36f, false},  // the first mouse move sent the view to infinity
      {"mouse_speed", -1.0f, true},   // turns the other way
      {"mouse_speed", 0.0f, true},
      {"fov", 500.0f, false},
      {"fov", 0.0f, false},
      {"fov", -60.0f, false},
      {"fov", 180.0f, false},
      {"fov", 0.5f, false},
      // Fields without a range take any finite value as it stands.
      {"gi_update_speed", 0.0f, true},   // no bounce passes, as for a computer without a GPU
      {"gi_update_speed", -1.0f, true},  // none either
      {"gi_update_speed", 0.5f, true},
      {"gi_update_speed", 1e30f, true},  // every column once per frame
      {"gi_update_speed", -3.4e38f, true},
      {"volume", 1.5f, true},
      {"volume", -0.25f, true},
      {"volume", 3.4e38f, true},
  };
  // Every range's bounds are kept and the numbers just past them are not.
  for (const auto& range : app::settings::kNumberRanges) {
    // The bounds themselves must be kept. nextafter gives the nearest float beyond each bound, and
    // that value must fall back to the default.
    cases.push_back({range.name, range.min, true});
    cases.push_back({range.name, range.max, true});
    cases.push_back({range.name, std::nextafter(range.min, -INFINITY), false});
    cases.push_back({range.name, std::nextafter(range.max, INFINITY), false});
  }
  // Member pointers let one loop set any float field by name; fields.at throws for a range name
  // missing from this map.
  const std::map<std::string_view, float Settings::*> fields{{"volume", &Settings::volume},
                                                            {"mouse_speed", &Settings::mouse_speed},
                                                            {"fov", &Settings::fov},
                                                            {"gi_update_speed", &Settings::gi_update_speed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    float Settings::* field = fields.at(c.field);
    Settings written = changed_settings();
    written.*field = c.value;
    write(app::settings::to_text(written));
    // Counts the log lines before the load, so the load's own lines can be counted.
    const std::size_t logged = messages().size();

    Settings want = written;
    if (!c.kept) want.*field = Settings{}.*field;
    EXPECT_EQ(Settings::load(file_), want);
    const std::vector<std::string> now = messages();
    if (c.kept) {
      EXPECT_EQ(now.size(), logged);
    } else {
      ASSERT_EQ(now.size(), logged + 1);
      EXPECT_THAT(now.back(), StartsWith(file_.string() + ": " + std::string(c.field) + " "));
      // fmt prints the default in its shortest form, so for fov the message must contain "; the
      // default 60 is used".
      EXPECT_THAT(now.back(), HasSubstr("; the default " + fmt::format("{}", Settings{}.*field) + " is used"));
    }
  }
}

// Each range must accept its field's default. Every Number item of the settings menu whose field
// has a range must have its min and max inside that range, so values set through the menu survive
// the next load.
TEST(Settings, RangesHoldTheirDefaultsAndTheMenusSteps) {
  for (const auto& range : app::settings::kNumberRanges)
    EXPECT_TRUE(range.holds(Settings{}.*range.field)) << range.name;
  // Whatever the menu can set, loading keeps.
  const auto settings_items = app::menu::items_for(static_cast<std::uint8_t>(app::menu::MenuState::Settings));
  for (std::size_t i = 0; i < settings_items.count; ++i) {
    const app::menu::MenuItem& item = settings_items.items[i];
    if (item.kind != app::menu::MenuItem::Kind::Number) continue;
    const auto range = std::find_if(app::settings::kNumberRanges.begin(), app::settings::kNumberRanges.end(),
                                    [&](const auto& r) { return r.field == item.number; });
    if (range == app::settings::kNumberRanges.end()) continue;  // any finite value is used
    EXPECT_TRUE(range->holds(item.min) && range->holds(item.max)) << item.label;
  }
}

TEST_F(SettingsFile, AFileThatCannotBeReadLogsAnError) {
  // A folder in the file's place opens, but reading it fails, so the defaults come back with one
  // loading error.
  fs::create_directories(file_);  // opens, but reading a folder fails
  EXPECT_EQ(Settings::load(file_), Settings{});
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_THAT(messages()[0], StartsWith("Settings Loading Error: "));
}

TEST_F(SettingsFile, FailedSavesLogAndKeepTheOldFile) {
  // Saving into a folder that does not exist logs one error and creates nothing.
  Settings{}.save(dir_ / "no such folder" / "config.txt");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_THAT(messages()[0], StartsWith("Settings Saving Error: "));
  EXPECT_THAT(files(), ElementsAre());

  // A folder in the file's place: the text is written, but cannot take the file's place.
  fs::create_directories(file_ / "inside");
  // The text is written, but the folder named config.txt cannot be replaced. The folder stays with
  // its content and is the only entry left, and this error line, unlike the first, has no space
  // right after the colon.
  Settings{}.save(file_);
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_THAT(messages()[1], StartsWith("Settings Saving Error:"));
  EXPECT_THAT(messages()[1], ::testing::Not(StartsWith("Settings Saving Error: ")));
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  EXPECT_THAT(files(), ElementsAre("config.txt"));
}

}  // namespace
