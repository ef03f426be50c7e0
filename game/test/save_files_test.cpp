/*
 * Tests save naming, listing and replacing. check_save_name refuses names that leave the saves
 * folder or would act on a terminal, and its messages show the name escaped. list_saves and
 * latest_save choose the newest listed folder. replace_save_folder writes both files through a
 * callback into a work folder beside the save, then swaps it into place. An injected fault at each
 * SaveStep shows which failures keep the old save and which leave the new one, and that the next
 * save clears leftovers. find_save_folder falls back to a set-aside ".<name>.old" folder when the
 * save itself is missing.
 */
#include "game/save_load/save_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace game::save_load;

// A fresh folder under the temporary directory, removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    // The process id and a per-process counter give every TempFolder its own path, within a run
    // and across concurrent runs.
    path_ = fs::temp_directory_path() /
            ("save_files_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // Clears anything left at this path by an earlier run that had the same pid.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing while removing.
    std::error_code e;
    fs::remove_all(path_, e);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  // Collects only direct children, so a test can show that no work or set-aside folder is left
  // beside the save.
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Writes both files with the given contents.
auto writer(std::string resources, std::string data) {
  // The contents are captured by value so the callback outlives writer's arguments. The first
  // write whose error_code is set ends the callback with that message.
  return [resources, data](SaveFileHandles& h) -> std::expected<void, std::string> {
    if (auto e = h.resources.write_all(resources)) return std::unexpected(e.message());
    if (auto e = h.data.write_all(data)) return std::unexpected(e.message());
    return {};
  };
}

TEST(SaveFiles, PathsOfASaveLieInItsFolderUnderTheSavesRoot) {
  const auto paths = SaveFileHandles::new_paths("Slot 3");
  ASSERT_TRUE(paths) << paths.error();
  // The saves root sits under the current working directory, so it moves with the test's working
  // folder.
  const fs::path root = fs::current_path() / "saves";
  EXPECT_EQ(SaveFileHandles::master_dir_path(), root);
  EXPECT_EQ(paths->resources, root / "Slot 3" / "resources.cbor");
  EXPECT_EQ(paths->data, root / "Slot 3" / "data");
}

TEST(SaveFiles, NamesThatLeaveTheSavesFolderAreRefused) {
  // The embedded NUL is built with an explicit length, since a plain literal would end the view at
  // it. ".hidden" is refused along with the names that would step outside the folder.
  const std::string_view refused[] = {"", ".", "..", "a/b", "/abs", "../up", "a\\b", std::string_view("a\0b", 3),
                                      ".hidden", "\xff"};
  for (std::string_view name : refused) {
    const auto r = check_save_name(name);
    ASSERT_FALSE(r) << "accepted: " << name;
    EXPECT_NE(r.error().find("invalid save name"), std::string::npos) << r.error();
    EXPECT_FALSE(SaveFileHandles::new_paths(name)) << name;
  }
  // "a..b" contains dots but is not "..", and non-ASCII letters and the no-break space are plain
  // name characters.
  for (std::string_view name : {"Slot 1", "test", "my.garden", "é garden", "a..b", "no\u00a0break"})
    EXPECT_TRUE(check_save_name(name)) << name;
}

// Names that would move, reorder or recolour the terminal they are printed to are refused, and
// the message shows them escaped: none of their bytes below 0x20, DEL, a C1 control or a
// direction control reaches it.
TEST(SaveFiles, NamesWithControlOrDirectionControlCharactersAreRefusedAndShownEscaped) {
  struct Case {
    std::string_view name;
    const char* shown;  // the name as the message quotes it
    const char* why;
  };
  const char* control = "control character or a direction control";
  const Case cases[] = {
      {"\x1b[2Jgarden", "\\u{1b}[2Jgarden", control},
      {"two\nlines", "two\\u{a}lines", control},
      {"tab\tname", "tab\\u{9}name", control},
      {"rub\x7fout", "rub\\u{7f}out", control},
      {"next\u0085line", "next\\u{85}line", control},
      {"csi\u009b31m", "csi\\u{9b}31m", control},
      {"\x1b]0;\xff\x9b", "\\x1b]0;\\xff\\x9b", "not UTF-8"},
      {"quote\"d\x1b", "quote\\\"d\\u{1b}", control},
      // Direction controls: the name shown reversed or reordered.
      {"Slot \u202e1 tolS", "Slot \\u{202e}1 tolS", control},
      {"\u2067garden\u2069", "\\u{2067}garden\\u{2069}", control},
      {"a\u202ab\u202cc\u202dd", "a\\u{202a}b\\u{202c}c\\u{202d}d", control},
      {"\u2066x\u2068y", "\\u{2066}x\\u{2068}y", control},
      {"ltr\u200emark\u200f", "ltr\\u{200e}mark\\u{200f}", control},
      {"arabic\u061cmark", "arabic\\u{61c}mark", control},
  };
  for (const Case& c : cases) {
    const auto r = check_save_name(c.name);
    ASSERT_FALSE(r) << "accepted: " << c.shown;
    EXPECT_NE(r.error().find(std::string("invalid save name \"") + c.shown + "\""), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
    // Every byte of the message is scanned, so no raw C0 control or DEL can survive escaping.
    for (const char ch : r.error()) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_FALSE(b < 0x20 || b == 0x7f) << c.shown << ": byte " << int(b) << " in " << r.error();
    }
    // Raw C1 and direction controls are multi-byte in UTF-8, so they are searched for as whole
    // sequences.
    for (const char* raw : {"\u0085", "\u009b", "\u202e", "\u2067", "\u202a", "\u200e", "\u061c"})
      EXPECT_EQ(r.error().find(raw), std::string::npos) << c.shown;
  }
  // Such a folder in the saves root is no save: the newest save is never one of them.
  TempFolder root;
  fs::create_directory(root.path() / "plain");
  for (const char* name : {"\x1b[31mred", "Slot \u202e1"}) {
    fs::create_directory(root.path() / name);
    // The refused names are made an hour newer than "plain", so they would win if they were
    // listed.
    fs::last_write_time(root.path() / name, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }
  EXPECT_EQ(latest_save(list_saves(root.path())), "plain");
  // A name with a zero-width joiner is a save like any other.
  const std::string joined = "\xf0\x9f\x8c\xb1\xe2\x80\x8d\xf0\x9f\x8c\xbf";
  fs::create_directory(root.path() / joined);
  // Newer than "plain" but older than the refused folders, so it wins only if those are skipped
  // and it is not.
  fs::last_write_time(root.path() / joined, fs::file_time_type::clock::now() + std::chrono::minutes(30));
  EXPECT_EQ(latest_save(list_saves(root.path())), joined);
}

// Every name that passes the check can be saved, by both ways of replacing a save, and saved
// again; a name one byte longer is refused before any game is played under it.
TEST(SaveFiles, TheLongestSaveNameStillSavesEveryFile) {
  const std::string longest(kMaxSaveNameBytes, 'g');
  std::string longest_utf8;
  while (longest_utf8.size() + 2 <= kMaxSaveNameBytes) longest_utf8 += "\xc3\xa9";  // é
  for (const std::string& name : {longest, longest_utf8}) {
    ASSERT_TRUE(check_save_name(name)) << name.size();
    // With exchange false, the Exchange step fails as unsupported, so the fallback path that moves
    // the old folder aside must also cope with the longest name.
    for (const bool exchange : {true, false}) {
      TempFolder root;
      const fs::path folder = root.path() / name;
      const auto fault = [&](SaveStep s) {
        return !exchange && s == SaveStep::Exchange ? std::make_error_code(std::errc::operation_not_supported)
                                                    : std::error_code{};
      };
      for (const char* data : {"first", "second"}) {
        // The second pass replaces a save that now exists, not just an empty slot.
        const auto r = replace_save_folder(folder, writer("res", data), fault);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_file(folder / "data"), data);
      }
    }
  }
  const auto too_long = check_save_name(longest + "g");
  ASSERT_FALSE(too_long);
  // The limit here is 250 bytes, so longest plus one 'g' is reported as 251.
  EXPECT_NE(too_long.error().find("is 251 bytes long, longer than the 250 bytes"), std::string::npos);
}

TEST(SaveFiles, LatestSaveIsTheNewestFolderFirstListedOnTies) {
  TempFolder root;
  const auto now = fs::file_time_type::clock::now();
  const auto make = [&](const std::string& name, fs::file_time_type t) {
    fs::create_directory(root.path() / name);
    fs::last_write_time(root.path() / name, t);
  };
  make("old", now - std::chrono::hours(2));
  make("recent", now - std::chrono::hours(1));
  // A plain file is not a save, even though it is newer.
  std::ofstream(root.path() / "newer plain file") << "x";
  // Work folders begin with a dot and are left out, even with the latest time.
  make(".recent.new", now + std::chrono::hours(5));  // a save step's work folder
  // A symlink to a folder is listed like a folder.
  fs::create_directory_symlink(root.path() / "old", root.path() / "link to old");
  auto saves = list_saves(root.path());
  std::set<std::string> names;
  for (const auto& s : saves) names.insert(s.name);
  EXPECT_EQ(names, (std::set<std::string>{"old", "recent", "link to old"}));
  EXPECT_EQ(latest_save(saves), "recent");

  make("future", now + std::chrono::hours(24));
  EXPECT_EQ(latest_save(list_saves(root.path())), "future");

  // Equal times keep the listing's order.
  const std::vector<SaveDirs> tied{{"b", now}, {"a", now}, {"c", now - std::chrono::seconds(1)}};
  EXPECT_EQ(latest_save(tied), "b");
  EXPECT_EQ(latest_save({}), std::nullopt);
  // A missing root and a root that is a file both list nothing.
  EXPECT_TRUE(list_saves(root.path() / "missing").empty());
  EXPECT_EQ(latest_save(list_saves(root.path() / "newer plain file")), std::nullopt);
}

TEST(SaveFiles, ReplacingWritesBothFilesAndLeavesNoWorkFolders) {
  TempFolder root;
  // The "saves" parent does not exist yet; the first replace must succeed anyway.
  const fs::path folder = root.path() / "saves" / "Slot 1";
  ASSERT_TRUE(replace_save_folder(folder, writer("first res", "first data")));
  EXPECT_EQ(read_file(folder / "resources.cbor"), "first res");
  EXPECT_EQ(read_file(folder / "data"), "first data");
  ASSERT_TRUE(replace_save_folder(folder, writer("second res", "second data")));
  EXPECT_EQ(read_file(folder / "resources.cbor"), "second res");
  EXPECT_EQ(read_file(folder / "data"), "second data");
  // After two replaces only the save itself remains in the saves folder.
  EXPECT_EQ(entries(root.path() / "saves"), (std::set<std::string>{"Slot 1"}));
  EXPECT_EQ(find_save_folder(folder), folder);
  // With neither the folder nor a set-aside copy present, there is nothing to load.
  EXPECT_EQ(find_save_folder(root.path() / "saves" / "none"), std::nullopt);
}

TEST(SaveFiles, AFailureAtAnyStepLeavesThePreviousSaveWhole) {
  struct Case {
    SaveStep step;
    std::error_code error;
    // True only for the steps that fail after the exchange has already put the new folder in
    // place.
    bool saved;  // the new save is in place all the same (only cleaning up failed)
    bool ok;     // reported as success
  };
  const auto io = std::make_error_code(std::errc::io_error);
  const auto unsupported = std::make_error_code(std::errc::operation_not_supported);
  // Steps up to Exchange keep the old save. A SyncRoot failure leaves the new save in place but
  // reports failure; a RemoveOld failure is still reported as success.
  const Case cases[] = {
      {SaveStep::CreateWorkFolder, io, false, false},
      {SaveStep::WriteFiles, io, false, false},
      {SaveStep::SyncFiles, io, false, false},
      {SaveStep::SyncWorkFolder, io, false, false},
      {SaveStep::Exchange, io, false, false},
      {SaveStep::SyncRoot, io, true, false},
      {SaveStep::RemoveOld, io, true, true},
  };
  for (const Case& c : cases) {
    TempFolder root;
    const fs::path folder = root.path() / "Slot 2";
    ASSERT_TRUE(replace_save_folder(folder, writer("old res", "old data")));
    // The injected function is asked at every step and fails only the step under test.
    const auto r = replace_save_folder(folder, writer("new res", "new data"), [&](SaveStep s) {
      return s == c.step ? c.error : std::error_code{};
    });
    EXPECT_EQ(r.has_value(), c.ok) << static_cast<int>(c.step);
    if (!r) {
      // Named by the save folder the player knows (or the saves folder, once the new save is
      // in place), never by the hidden work folder beside it (a read-only saves folder once read
      // "file saves/.Slot 2.new: Permission denied").
      EXPECT_NE(r.error().find("file " + root.path().string()), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find(".Slot 2."), std::string::npos) << r.error();
      // A SyncRoot failure names the saves folder rather than the save folder.
      if (c.step != SaveStep::SyncRoot) {
        EXPECT_NE(r.error().find("file " + folder.string()), std::string::npos) << r.error();
      }
    }
    // Goes through find_save_folder, the way a load would, rather than reading the folder path
    // directly.
    const auto loaded = find_save_folder(folder);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(read_file(*loaded / "resources.cbor"), c.saved ? "new res" : "old res") << static_cast<int>(c.step);
    EXPECT_EQ(read_file(*loaded / "data"), c.saved ? "new data" : "old data") << static_cast<int>(c.step);
    // Only the failures that kept the old save are required to leave no work folder behind.
    if (!c.saved) {
      EXPECT_EQ(entries(root.path()), (std::set<std::string>{"Slot 2"})) << static_cast<int>(c.step);
    }
    // The next save succeeds whatever the last one left behind.
    ASSERT_TRUE(replace_save_folder(folder, writer("third res", "third data")));
    EXPECT_EQ(read_file(folder / "data"), "third data");
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"Slot 2"})) << static_cast<int>(c.step);
  }

  // A file system without the exchange: the old folder goes aside first.
  struct Fallback {
    std::optional<SaveStep> failing;
    bool saved;
  };
  // With Exchange unsupported, the old folder is moved aside first. A failure to move it aside, or
  // to move the new folder into place, must still leave the old save at its own path.
  for (const Fallback& c : {Fallback{std::nullopt, true}, Fallback{SaveStep::RenameAside, false},
                            Fallback{SaveStep::MoveIntoPlace, false}}) {
    TempFolder root;
    const fs::path folder = root.path() / "Slot 3";
    ASSERT_TRUE(replace_save_folder(folder, writer("old res", "old data")));
    const auto r = replace_save_folder(folder, writer("new res", "new data"), [&](SaveStep s) {
      if (s == SaveStep::Exchange) return unsupported;
      return s == c.failing ? io : std::error_code{};
    });
    EXPECT_EQ(r.has_value(), c.saved);
    if (!r) {
      EXPECT_NE(r.error().find("file " + folder.string()), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find(".Slot 3."), std::string::npos) << r.error();
    }
    EXPECT_EQ(read_file(folder / "data"), c.saved ? "new data" : "old data");
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"Slot 3"}));
  }
}

TEST(SaveFiles, LoadingFallsBackToTheFolderSetAsideWhenTheSaveIsMissing) {
  TempFolder root;
  const fs::path folder = root.path() / "Slot 4";
  // A set-aside copy is used only while the save folder is missing; once the folder exists it is
  // found first.
  fs::create_directory(root.path() / ".Slot 4.old");
  EXPECT_EQ(find_save_folder(folder), root.path() / ".Slot 4.old");
  fs::create_directory(folder);
  EXPECT_EQ(find_save_folder(folder), folder);
}

TEST(SaveFiles, AFailedWriterLeavesTheOldSave) {
  TempFolder root;
  const fs::path folder = root.path() / "Slot 5";
  ASSERT_TRUE(replace_save_folder(folder, writer("old res", "old data")));
  // The callback's own message is returned unchanged, and its partial write must not reach the
  // save or stay beside it.
  const auto r = replace_save_folder(folder, [](SaveFileHandles& h) -> std::expected<void, std::string> {
    (void)h.resources.write_all("partial");
    return std::unexpected("the writer stopped");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the writer stopped");
  EXPECT_EQ(read_file(folder / "resources.cbor"), "old res");
  EXPECT_EQ(entries(root.path()), (std::set<std::string>{"Slot 5"}));
}

}  // namespace
