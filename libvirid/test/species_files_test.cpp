/*
 * Tests reading, writing and checking species and moss parameter files in the notation. The
 * fixture species must parse every written form, come back equal after a write and read under two
 * write settings, and turn each malformed edit into a specific error code and message. validate is
 * checked for paths leaving their folder, branch targets out of range, weights that do not compile
 * and numbers outside their ranges, each with its exact message. The folder tests write files into
 * a temporary directory per test, read them as a table, and check index order, logged lines and
 * failure messages. The last test reads the shipped data folders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/notation.hpp"
#include "base/test/log_capture.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"
#include "libvirid/utility.hpp"

namespace {

namespace fs = std::filesystem;
using base::notation::ErrorCode;
using libvirid::params::Params;
using libvirid::params::ParamsReadError;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads the fixture species. On failure it records a failed expectation carrying the reader's
// error and returns a default Params, so the calling test goes on instead of stopping.
Params read_fixture() {
  auto p = libvirid::utility::read_species_file("libvirid/test/fixtures/species.ron");
  EXPECT_TRUE(p) << (p ? "" : p.error().to_string());
  return p ? *p : Params{};
}

// The fixture as the writer formats it, so the edits below match the writer's spacing rather than
// the fixture file's own layout.
std::string species_text() {
  Params p = read_fixture();
  return base::notation::write(p);
}

// Reads a species folder holding only the fixture species with `from` replaced by `to`, as
// the file `name`.
auto read_changed_fixture(const std::string& name, std::string_view from, std::string_view to) {
  // The folder name carries the process id, so test processes running at the same time don't share
  // it.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("changed_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ifstream in("libvirid/test/fixtures/species.ron");
  std::stringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  // Only the first occurrence is replaced. A missing `from` fails the check, and the folder is
  // then read with the text unchanged.
  EXPECT_NE(body.find(from), std::string::npos) << from;
  if (body.find(from) != std::string::npos) body.replace(body.find(from), from.size(), to);
  std::ofstream(dir / name) << body;
  auto table = libvirid::utility::read_species_folder(dir);
  // The folder is removed before returning, so the result is all that is left of it.
  std::filesystem::remove_all(dir);
  return table;
}

TEST(SpeciesFile, FixtureReadsEveryForm) {
  const Params p = read_fixture();
  EXPECT_EQ(p.name, "Fixture \"Herb\" \u00e9\t/* not a comment */");
  EXPECT_EQ(p.leaf_size, 1.0f);
  EXPECT_EQ(p.metabolism.stem_max_age, 16u);
  EXPECT_EQ(p.metabolism.leaf_max_age, 15u);
  EXPECT_EQ(p.metabolism.flower_max_age, 5u);
  EXPECT_EQ(p.metabolism.auxin_falloff, 1000.5f);
  EXPECT_EQ(p.metabolism.rhizome_sugar_redistribution, INFINITY);
  EXPECT_EQ(p.metabolism.min_light_per_branch, 0.5f);
  EXPECT_TRUE(p.environment.climbing);
  EXPECT_EQ(p.growth_habit.flower_alignment.count_per_node, 32u);
  EXPECT_EQ(p.textures.young_bark, "young bark");
  EXPECT_EQ(p.geometry.path, "plants/fixture.glb");
  ASSERT_EQ(p.branch_types.size(), 2u);
  const auto& branch = p.branch_types[0].branch;
  ASSERT_EQ(branch.size(), 3u);
  // Branch targets are a variant: Branch carries an index, while Abort and Flower carry none. The
  // weight `p` is kept as its source text, so a number such as 1e-1 stays as written.
  EXPECT_EQ(std::get<libvirid::params::branch_target::Branch>(branch[0].index).index, 0u);
  EXPECT_TRUE(std::holds_alternative<libvirid::params::branch_target::Abort>(branch[1].index));
  EXPECT_TRUE(std::holds_alternative<libvirid::params::branch_target::Flower>(branch[2].index));
  EXPECT_EQ(branch[2].p, "limit_len(10) * (fall_start + 1e-1)");
  EXPECT_EQ(std::get<libvirid::params::branch_target::Branch>(p.branch_types[0].next[0].index).index, 1u);
  EXPECT_TRUE(p.branch_types[1].next.empty());
}

TEST(SpeciesFile, FixtureRoundTripsThroughTheNotation) {
  const Params p = read_fixture();
  // Default pretty output and a compact form that writes record names. Both must read back equal
  // to the original record.
  for (const base::notation::WriteSettings& s :
       {base::notation::WriteSettings{}, base::notation::WriteSettings{.pretty = false, .struct_names = true}}) {
    const std::string text = base::notation::write(p, s);
    const auto back = base::notation::read<Params>(text);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
    EXPECT_EQ(*back, p);
  }
}

TEST(MossFile, FixtureReadsAndRoundTripsThroughTheNotation) {
  const auto m = libvirid::utility::read_moss_file("libvirid/test/fixtures/moss.ron");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->name, "Fixture Moss");
  // Colours are tuples of four bytes. Negative infinity and a large maximum are read as given.
  EXPECT_EQ(m->color_a, (std::array<std::uint8_t, 4>{40, 90, 30, 255}));
  EXPECT_EQ(m->color_b, (std::array<std::uint8_t, 4>{0, 10, 23, 24}));
  EXPECT_EQ(m->min_humidity, -INFINITY);
  EXPECT_EQ(m->max_humidity, 1000.0f);
  EXPECT_TRUE(m->underwater);
  const auto back = base::notation::read<libvirid::moss::Params>(base::notation::write(*m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *m);
}

// Edits of a complete species text and what the reader makes of them.
TEST(SpeciesFile, RefusesWhatIsNoParamsRecord) {
  const std::string good = species_text();
  // Replaces the first match in the writer's text. A missing match fails the check, so each case
  // is known to edit something that exists.
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    ErrorCode code;
    std::string_view message_part;
  };
  // A byte-order mark is not skipped, so that text no longer starts with a record. Once the file
  // enables explicit record names, the written text, which has none, is refused with a
  // missing-name error.
  const Case cases[] = {
      {"", ErrorCode::ExpectedRecord, "expected record `Params`"},
      {"// nothing but a comment", ErrorCode::ExpectedRecord, "expected record `Params`"},
      {"()", ErrorCode::MissingField, "missing field `name` in record `Params`"},
      {"Plant" + good, ErrorCode::WrongRecordName, "expected record `Params`, found `Plant`"},
      {edit("environment: (", "environment: Metabolism("), ErrorCode::WrongRecordName,
       "expected record `Environment`, found `Metabolism`"},
      {edit("stem_max_age: 16", "stem_max_age: 1.5"), ErrorCode::WrongKind, "expected u32, found a float"},
      {edit("stem_max_age: 16", "stem_max_age: -1"), ErrorCode::IntegerOutOfRange, "out of range for u32"},
      {edit("stem_max_age: 16", "stem_max_age: 16u64"), ErrorCode::WrongSuffix, "`u64`"},
      {edit("leaf_size: 1.0", "leaf_size: 1.0f64"), ErrorCode::WrongSuffix, "`f64`"},
      {edit("leaf_size: 1.0,", "leaf_size: 1.0, name: \"again\","), ErrorCode::DuplicateField,
       "duplicate field `name` in record `Params`"},
      {edit("climbing: true", "climbing: 1"), ErrorCode::WrongKind, "expected a boolean, found a number"},
      {edit("index: Abort", "index: Leaf"), ErrorCode::UnknownVariant,
       "unknown variant `Leaf`, expected one of `Branch`, `Abort`, `Flower`"},
      {edit("index: Abort", "index: Branch"), ErrorCode::ExpectedOpening, "after the variant `Branch`"},
      {edit("next: [],", "next: [(index: Flower, p: \"1\") (index: Abort, p: \"1\")],"), ErrorCode::ExpectedComma,
       "expected `,` or `]`"},
      {edit("    textures: (", "    textures: (\n        leaf_size: [1, 2,\n"), ErrorCode::ExpectedComma,
       "expected `,` or `]`"},
      {good + " x", ErrorCode::TrailingCharacters, "`x`"},
      {"\xef\xbb\xbf" + good, ErrorCode::ExpectedRecord, "expected record `Params`"},
      {"#![enable(explicit_struct_names)]\n" + good, ErrorCode::MissingRecordName, "record `Params`"},
  };
  for (const auto& c : cases) {
    const auto r = base::notation::read<Params>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, c.code) << r.error().to_string();
    EXPECT_THAT(r.error().message, HasSubstr(c.message_part));
  }
  // What the reader accepts: undeclared fields, repeated, with any well-formed value; a record
  // without any names; the same record with every name when the file asks for them.
  EXPECT_TRUE(base::notation::read<Params>(edit("leaf_size: 1.0,", "leaf_size: 1.0, x: [()], x: Foo(a: {}),")));
  EXPECT_TRUE(base::notation::read<Params>("#![enable(explicit_struct_names)]\n" +
                                           base::notation::write(read_fixture(), {.struct_names = true})));
  EXPECT_TRUE(base::notation::read<Params>(good + " // a comment\n/* and another */\n"));
}

// Each path field is joined to a data folder. `..` used as a path step that leaves the folder is
// refused, while two dots inside a file name are no step and pass.
TEST(SpeciesFile, ValidateKeepsPathsInsideTheirFoldersAndBranchTargetsInRange) {
  Params p = read_fixture();
  ASSERT_TRUE(libvirid::params::validate(p));
  // Every name that is joined to a data folder is checked.
  const std::vector<std::string* (*)(Params&)> names = {
      [](Params& q) { return &q.geometry.path; },       [](Params& q) { return &q.textures.young_bark; },
      [](Params& q) { return &q.textures.old_bark; },    [](Params& q) { return &q.textures.stem; },
      [](Params& q) { return &q.textures.leaf; }};
  for (auto name : names) {
    Params q = p;
    *name(q) = "textures/../../x";
    EXPECT_FALSE(libvirid::params::validate(q));
    *name(q) = "plants/a..b.glb";
    EXPECT_TRUE(libvirid::params::validate(q));
  }
  Params q = p;
  q.geometry.path = "../../secret";
  EXPECT_EQ(libvirid::params::validate(q).error(),
            "the model path `geometry.path` \"../../secret\" leaves the model folder");

  q = p;
  // The fixture has only two branch types, so type 7 is out of range. Pointing the entry at type 1
  // makes the record valid again.
  q.branch_types[1].branch.push_back({libvirid::params::branch_target::Branch{7}, "1"});
  EXPECT_EQ(libvirid::params::validate(q).error(),
            "branch type 1 has a `branch` entry 0 that names branch type 7, but the species has 2 branch types");
  q.branch_types[1].branch.back().index = libvirid::params::branch_target::Branch{1};
  EXPECT_TRUE(libvirid::params::validate(q));
  // A weight that does not compile is refused at once, naming the entry and where in its text.
  q.branch_types[1].branch.back().p = "light *\n age";
  EXPECT_EQ(libvirid::params::validate(q).error(),
            "branch_types[1].branch[0].p \"light *\n age\": unknown name `age` at line 2, column 2");
}

// Both values must be positive finite numbers, so zero, negatives, NaN and infinity are all
// refused. The message prints the value as 0, -1, nan or inf.
TEST(SpeciesFile, RefusesValuesTheGrowthStepDividesBy) {
  struct Case {
    float radius_exponent;
    float latent_branch_mult;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {2.5f, 0.5f, ""},
      {0.0f, 0.5f, "`growth_habit.radius_exponent` is 0, but it must be a positive number"},
      {-1.0f, 0.5f, "`growth_habit.radius_exponent` is -1, but it must be a positive number"},
      {std::nanf(""), 0.5f, "`growth_habit.radius_exponent` is nan, but it must be a positive number"},
      {2.5f, 0.0f, "`growth_habit.latent_branch_mult` is 0, but it must be a positive number"},
      {2.5f, INFINITY, "`growth_habit.latent_branch_mult` is inf, but it must be a positive number"},
  };
  for (const Case& c : cases) {
    Params q = read_fixture();
    q.growth_habit.radius_exponent = c.radius_exponent;
    q.growth_habit.latent_branch_mult = c.latent_branch_mult;
    const auto ok = libvirid::params::validate(q);
    // An accepted record maps to an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(ok ? std::string() : ok.error(), c.error);
  }
  // A species folder with such a file is refused, naming the file.
  const auto table = read_changed_fixture("flat.ron", "radius_exponent: 2.5", "radius_exponent: 0.0");
  ASSERT_FALSE(table);
  EXPECT_THAT(table.error(), testing::HasSubstr("flat.ron"));
  EXPECT_THAT(table.error(), testing::HasSubstr("`growth_habit.radius_exponent` is 0"));
}

// Values that pass the record's reading but would end or stall a garden day: sizes past their
// limits, and NaN or an infinity in any number the growth step uses as it is.
TEST(SpeciesFile, RefusesNumbersAGardenDayCannotUse) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    void (*change)(Params&);
    const char* error;  // empty: accepted
  };
  // The leaf count is wide enough to hold 2^40, and the message prints it in full. A count of
  // exactly 32 is allowed, as the flower case shows.
  const Case cases[] = {
      {"2^40 leaves per node", [](Params& p) { p.growth_habit.leaf_alignment.count_per_node = 1ull << 40; },
       "`growth_habit.leaf_alignment.count_per_node` is 1099511627776, but it must be at most 32"},
      {"32 flowers per node", [](Params& p) { p.growth_habit.flower_alignment.count_per_node = 32; }, ""},
      {"an overlap ratio of 1000", [](Params& p) { p.growth_habit.rhizome_overlap_ratio = 1000.0f; },
       "`growth_habit.rhizome_overlap_ratio` is 1000, but it must be between 0 and 4"},
      {"a NaN rhizome radius", [](Params& p) { p.growth_habit.rhizome_radius = kNaN; },
       "`growth_habit.rhizome_radius` is nan, but it must be between 0 and 0.5"},
      {"an infinite leaf", [](Params& p) { p.leaf_size = INFINITY; }, "`leaf_size` is inf, but it must be between 0 and 4"},
      {"a long internode", [](Params& p) { p.branch_types[0].internode_length = 5.0f; },
       "branch type 0 has the `internode_length` 5, but it must be between 0 and 4"},
      // Values growth blends or subtracts every day, bounded so that what it stores stays
      // within what a save holds.
      {"a priority of 3e7", [](Params& p) { p.branch_types[1].priority = 3e7f; },
       "branch type 1 has the `priority` 30000000, but it must be between 0 and 1000000"},
      {"a negative priority", [](Params& p) { p.branch_types[0].priority = -0.5f; },
       "branch type 0 has the `priority` -0.5, but it must be between 0 and 1000000"},
      {"the highest priority", [](Params& p) { p.branch_types[0].priority = 1e6f; }, ""},
      {"a compilance past 1", [](Params& p) { p.branch_types[1].compilance = 1.5f; },
       "branch type 1 has the `compilance` 1.5, but it must be between 0 and 1"},
      {"a negative compilance", [](Params& p) { p.branch_types[0].compilance = -0.1f; },
       "branch type 0 has the `compilance` -0.1, but it must be between 0 and 1"},
      {"a thick new stem", [](Params& p) { p.growth_habit.radius_initial = 4.5f; },
       "`growth_habit.radius_initial` is 4.5, but it must be between 0 and 4"},
      {"a negative new stem", [](Params& p) { p.growth_habit.radius_initial = -0.001f; },
       "`growth_habit.radius_initial` is -0.001, but it must be between 0 and 4"},
      {"a healing light penalty", [](Params& p) { p.environment.leaf_maximum_light_penalty = -0.1f; },
       "`environment.leaf_maximum_light_penalty` is -0.1, but it must be a finite number of at least 0"},
      {"an infinite light penalty", [](Params& p) { p.environment.leaf_minimum_light_penalty = INFINITY; },
       "`environment.leaf_minimum_light_penalty` is inf, but it must be a finite number of at least 0"},
      {"the largest light penalty", [](Params& p) { p.environment.leaf_minimum_light_penalty = 3.4e38f; }, ""},
      // An internode angle of any size is taken: growth keeps the twist within a thousand turns.
      {"the largest internode angle", [](Params& p) { p.growth_habit.internode_angle = -3.4e38f; }, ""},
      {"NaN in the rhizome direction's randomness", [](Params& p) { p.growth_habit.rhizome_direction_random = kNaN; },
       "`growth_habit.rhizome_direction_random` is nan, but it must be a finite number"},
      {"NaN in a branch type's random weight", [](Params& p) { p.branch_types[1].direction.random = kNaN; },
       "`branch_types[1].direction.random` is nan, but it must be a finite number"},
      {"an infinite petiole slope", [](Params& p) { p.growth_habit.flower_alignment.petiole_slope = -INFINITY; },
       "`growth_habit.flower_alignment.petiole_slope` is -inf, but it must be a finite number"},
      {"an infinite leaf roughness", [](Params& p) { p.textures.leaf_roughness = INFINITY; },
       "`textures.leaf_roughness` is inf, but it must be a finite number"},
      {"NaN sugar sharing", [](Params& p) { p.metabolism.rhizome_sugar_redistribution = kNaN; },
       "`metabolism.rhizome_sugar_redistribution` is nan, but it must be a finite number"},
      // The two sugar-sharing values may be infinite (the fixture has both).
      {"infinite sugar sharing", [](Params& p) { p.metabolism.rhizome_shoot_suppression_falloff = INFINITY; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params q = read_fixture();
    // Several cases change branch type 1, so the fixture must keep at least two types.
    ASSERT_GE(q.branch_types.size(), 2u);
    c.change(q);
    const auto ok = libvirid::params::validate(q);
    EXPECT_EQ(ok ? std::string() : ok.error(), c.error);
  }
  // A species file with such a value is refused, naming the file and the field.
  const auto table = read_changed_fixture("wet.ron", "evaporation: 1e-7f32", "evaporation: NaN");
  ASSERT_FALSE(table);
  EXPECT_THAT(table.error(), testing::HasSubstr("wet.ron"));
  EXPECT_THAT(table.error(), testing::HasSubstr("`metabolism.evaporation` is nan"));
}

// For moss records the record name may be left out but must be `Params` if given. Colours are
// tuples of exactly four u8 values, and every field is required.
TEST(MossFile, RefusesBadColoursAndMissingFields) {
  const std::string good = R"((name: "m", color_a: (1, 2, 3, 4), color_b: (5, 6, 7, 8), min_light: 0,
      max_light: 1, min_humidity: 0, max_humidity: 1, underwater: false))";
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    return t.replace(t.find(from), from.size(), to);
  };
  ASSERT_TRUE(base::notation::read<libvirid::moss::Params>(good));
  ASSERT_TRUE(base::notation::read<libvirid::moss::Params>("Params" + good));
  struct Case {
    std::string text;
    ErrorCode code;
    std::string_view message_part;
  };
  const Case cases[] = {
      {edit("(1, 2, 3, 4)", "(1, 2, 3)"), ErrorCode::TupleLength, "expected a tuple of 4 elements, found 3"},
      {edit("(1, 2, 3, 4)", "(1, 2, 3, 4, 5)"), ErrorCode::TupleLength, "found more"},
      {edit("(1, 2, 3, 4)", "[1, 2, 3, 4]"), ErrorCode::WrongKind, "expected a tuple of 4 elements"},
      {edit("(1, 2, 3, 4)", "(1, 2, 3, 256)"), ErrorCode::IntegerOutOfRange, "out of range for u8"},
      {edit(", underwater: false", ""), ErrorCode::MissingField, "missing field `underwater` in record `Params`"},
      {"Moss" + good, ErrorCode::WrongRecordName, "expected record `Params`, found `Moss`"},
      {"", ErrorCode::ExpectedRecord, "expected record `Params`"},
  };
  for (const auto& c : cases) {
    const auto r = base::notation::read<libvirid::moss::Params>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, c.code) << r.error().to_string();
    EXPECT_THAT(r.error().message, HasSubstr(c.message_part));
  }
}

// ----- the folders -----------------------------------------------------------------------------

class SpeciesFolder : public base::test::LogCapture {
 protected:
  // Each test gets its own folder, named by process id and test name. Anything left there from an
  // earlier run is removed first. Log capture starts after the folder exists and, in TearDown,
  // stops before the folder is deleted.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("species_folder_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    LogCapture::SetUp();
  }
  void TearDown() override {
    LogCapture::TearDown();
    fs::remove_all(root_);
  }
  // Creates any missing parent folders and writes in binary mode, so raw bytes such as 0xff reach
  // the file unchanged.
  void put(const fs::path& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  // A default record with the two divisor values set to positive numbers, so validation accepts it
  // and the files differ only in their name.
  static std::string named(const std::string& name) {
    Params p;
    p.name = name;
    p.growth_habit.radius_exponent = 2.0f;
    p.growth_habit.latent_branch_mult = 0.5f;
    return base::notation::write(p);
  }
  // Keeps each log line from the marker onward, dropping whatever prefix the logger adds.
  std::vector<std::string> found_lines() {
    std::vector<std::string> out;
    for (const std::string& line : lines())
      if (auto at = line.find("Found species file: "); at != std::string::npos) out.push_back(line.substr(at));
    return out;
  }
  fs::path root_;
};

// Names are walked in sorted order, and a subfolder's files are read where the subfolder falls. So
// a/x and a/y take indices 0 and 1, ahead of b and c. Files with any extension, or none, are read,
// and the log shows bare file names.
TEST_F(SpeciesFolder, FilesTakeIndicesInWalkOrderWithSubFoldersInPlace) {
  put("b.ron", named("b"));
  put("a/y.txt", named("a/y"));
  put("a/x", named("a/x"));
  put("c.ron", named("c"));
  const auto table = libvirid::utility::read_species_folder(root_);
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->size(), 4u);
  EXPECT_EQ(table->count(), 4u);
  const std::vector<std::string> want{"a/x", "a/y", "b", "c"};
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(table->get(i)->name, want[i]);
  EXPECT_EQ(found_lines(), (std::vector<std::string>{"Found species file: x", "Found species file: y.txt",
                                                     "Found species file: b.ron", "Found species file: c.ron"}));
}

// An empty folder gives a valid empty table. A folder that does not exist is an error naming its
// path, followed by the reason.
TEST_F(SpeciesFolder, EmptyFolderGivesAnEmptyTableAndAMissingOneFails) {
  const auto table = libvirid::utility::read_species_folder(root_);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 0u);
  EXPECT_TRUE(found_lines().empty());
  const auto missing = libvirid::utility::read_moss_folder(root_ / "moss");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("Failed to read the moss folder " + (root_ / "moss").string() + ": "));
}

// Reading stops at the first file that fails. Its path and the parser's message, with line and
// column, make up the error.
TEST_F(SpeciesFolder, AFailingFileIsNamedWithTheErrorAndItsPosition) {
  put("a.ron", named("a"));
  put("b.txt", "notes about the species\n");
  put("c.ron", named("c"));
  const auto table = libvirid::utility::read_species_folder(root_);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), "Failed to read species file " + (root_ / "b.txt").string() +
                               ": Parser(expected record `Params`, found `notes` at line 1, column 1)");
  EXPECT_EQ(found_lines(), std::vector<std::string>{"Found species file: a.ron"})
      << "the failing file and those after it are not logged";
}

// Three kinds of failure. Bytes that are not UTF-8 give an Io error, and a record that fails
// validate gives Invalid. A file name that is not valid Unicode is reported by its escaped name
// alone.
TEST_F(SpeciesFolder, ReadAndValidationFailuresNameTheirKind) {
  put("bad_utf8", "\xff");
  auto r = libvirid::utility::read_species_folder(root_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("bad_utf8: Io(invalid UTF-8 at byte 0)"));
  fs::remove(root_ / "bad_utf8");

  Params p;
  p.geometry.path = "../outside.glb";
  put("escape.ron", base::notation::write(p));
  r = libvirid::utility::read_species_folder(root_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("escape.ron: Invalid(the model path `geometry.path` \"../outside.glb\" leaves"));
  fs::remove(root_ / "escape.ron");

  put("name\xff.ron", named("x"));
  r = libvirid::utility::read_species_folder(root_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The species file name \"name\\xff.ron\" is not valid Unicode");
}

// The moss reader logs each file with the same species-file message.
TEST_F(SpeciesFolder, MossFilesAreLoggedAsSpeciesFiles) {
  put("m.ron", R"((name: "m", color_a: (1, 2, 3, 4), color_b: (5, 6, 7, 8), min_light: 0, max_light: 1,
                  min_humidity: 0, max_humidity: 1, underwater: false))");
  const auto table = libvirid::utility::read_moss_folder(root_);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->get(0)->name, "m");
  EXPECT_EQ(found_lines(), std::vector<std::string>{"Found species file: m.ron"});
}

// The paths are relative, so they are looked up under the working directory. Each shipped folder
// must hold at least one accepted record.
TEST(ShippedData, SpeciesAndMossFoldersAreAccepted) {
  const auto species = libvirid::utility::read_species_folder("data/species");
  ASSERT_TRUE(species) << species.error();
  EXPECT_GE(species->count(), 1u);
  const auto moss = libvirid::utility::read_moss_folder("data/moss");
  ASSERT_TRUE(moss) << moss.error();
  EXPECT_GE(moss->count(), 1u);
}

}  // namespace
