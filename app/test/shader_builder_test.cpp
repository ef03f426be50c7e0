/*
 * Tests the WGSL include expander. A ShaderBuilder holds a table from bare file name to text.
 * resolve_includes replaces each `#include "name"` directive with that text wrapped as "\n " +
 * text + " \n", expands nested directives, and inserts empty text for a file already inserted.
 * find_include exposes the directive matcher on its own. from_folder builds the table from a
 * folder's files, and errors name either the chain of including files or the path that could not
 * be read.
 */
#include "app/render/shader_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/test/temp_folder.hpp"

namespace {

using app::render::shader_builder::find_include;
using app::render::shader_builder::ShaderBuilder;

// Shared table whose names test the matcher's edges: one name holds a quote and one ends in a
// carriage return. self, ping and pong form include cycles, and leads_to_lost reaches an unknown
// name two levels down.
const ShaderBuilder kBuilder({{"common.wgsl", "fn common() {}"},
                              {"a\"b.wgsl", "AB"},
                              {"nested.wgsl", "#include \"common.wgsl\""},
                              {"x.wgsl\r", "CR"},
                              {"self.wgsl", "S #include \"self.wgsl\"\n E"},
                              {"ping.wgsl", "P #include \"pong.wgsl\""},
                              {"pong.wgsl", "Q #include \"ping.wgsl\""},
                              {"deep.wgsl", "D #include \"nested.wgsl\"\n#include \"a\"b.wgsl\""},
                              {"lost.wgsl", "#include \"missing.wgsl\""},
                              {"leads_to_lost.wgsl", "#include \"lost.wgsl\""}});

TEST(ShaderBuilder, ReplacesEachDirectiveAndOnlyTheMatchedCharacters) {
  struct Case {
    const char* what;
    std::string_view source;
    std::string_view expanded;
  };
  // Worked case: "#include \"common.wgsl\"\nfn main() {}" becomes "\n fn common() {} \n", then the
  // directive's own newline, then the rest, because only the directive's characters are replaced.
  // In the ping case, ping's wrapper holds "P ", then pong's wrapper holding "Q ", then an empty
  // wrapper "\n  \n" for the repeated ping. A directive needs exactly one space and a closing
  // quote on its line.
  const Case cases[] = {
      {"no directive", "fn main() {}\n", "fn main() {}\n"},
      {"one line", "#include \"common.wgsl\"\nfn main() {}", "\n fn common() {} \n\nfn main() {}"},
      {"middle of a line", "let a = 1; #include \"common.wgsl\" // tail\n",
       "let a = 1; \n fn common() {} \n // tail\n"},
      {"behind a line comment", "// #include \"common.wgsl\"\nx", "// \n fn common() {} \n\nx"},
      {"last quote on the line", "#include \"a\"b.wgsl\"\n", "\n AB \n\n"},
      {"carriage return stays after the text", "#include \"common.wgsl\"\r\nx", "\n fn common() {} \n\r\nx"},
      {"a second directive for the same file inserts nothing", "#include \"common.wgsl\"\n#include \"common.wgsl\"",
       "\n fn common() {} \n\n\n  \n"},
      {"nested include", "#include \"nested.wgsl\"", "\n \n fn common() {} \n \n"},
      {"nested include already inserted at the top", "#include \"common.wgsl\"\n#include \"nested.wgsl\"",
       "\n fn common() {} \n\n\n \n  \n \n"},
      {"three levels", "#include \"deep.wgsl\"", "\n D \n \n fn common() {} \n \n\n\n AB \n \n"},
      {"a file including itself", "#include \"self.wgsl\"", "\n S \n  \n\n E \n"},
      {"two files including each other", "#include \"ping.wgsl\"", "\n P \n Q \n  \n \n \n"},
      {"two spaces", "#include  \"common.wgsl\"", "#include  \"common.wgsl\""},
      {"a tab", "#include\t\"common.wgsl\"", "#include\t\"common.wgsl\""},
      {"no closing quote on the line", "#include \"common.wgsl\n\"", "#include \"common.wgsl\n\""},
  };
  for (const Case& c : cases) {
    auto expanded = kBuilder.resolve_includes(c.source);
    // Stops at the first case that fails to expand, printing the case name with the error.
    ASSERT_TRUE(expanded.has_value()) << c.what << ": " << expanded.error();
    EXPECT_EQ(*expanded, c.expanded) << c.what;
  }
}

// The error names the unknown key, then each including file from innermost to outermost.
TEST(ShaderBuilder, UnknownNameDeepInsideNamesTheIncludesThatLedThere) {
  auto expanded = kBuilder.resolve_includes("x\n#include \"leads_to_lost.wgsl\"");
  ASSERT_FALSE(expanded.has_value());
  EXPECT_EQ(expanded.error(),
            "no entry found for key \"missing.wgsl\" (included from \"lost.wgsl\") (included from \"leads_to_lost.wgsl\")");
}

// The name runs to the last quote on the line, so the carriage return must match the table key
// exactly.
TEST(ShaderBuilder, CarriageReturnBeforeTheClosingQuoteBelongsToTheName) {
  const auto match = find_include("#include \"x.wgsl\r\"\n", 0);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->name, "x.wgsl\r");
  EXPECT_EQ(kBuilder.resolve_includes("#include \"x.wgsl\r\"\n").value(), "\n CR \n\n");
}

// Lookup is exact and case sensitive with no extension added, and a directive behind // is still
// expanded.
TEST(ShaderBuilder, UnknownNameIsAnErrorEvenInsideAComment) {
  for (std::string_view source : {"#include \"missing.wgsl\"", "// #include \"missing.wgsl\"",
                                  "#include \"Common.wgsl\"", "#include \"common\""}) {
    auto expanded = kBuilder.resolve_includes(source);
    ASSERT_FALSE(expanded.has_value()) << source;
    EXPECT_THAT(expanded.error(), ::testing::StartsWith("no entry found for key")) << source;
  }
}

// Keys drop the sub-folder, so both shared.wgsl files land on one key; the test expects b's text.
TEST(ShaderBuilder, ReadsSubFoldersUnderBareFileNames) {
  app::test::TempFolder dir;
  dir.write("top.wgsl", "top");
  dir.write("a/shared.wgsl", "from a");
  dir.write("b/shared.wgsl", "from b");
  dir.write("b/deep/inner.wgsl", "inner");
  auto builder = ShaderBuilder::from_folder(dir.path());
  ASSERT_TRUE(builder.has_value()) << builder.error();
  EXPECT_THAT(builder->includes(), ::testing::UnorderedElementsAre(::testing::Pair("top.wgsl", "top"),
                                                                   ::testing::Pair("shared.wgsl", "from b"),
                                                                   ::testing::Pair("inner.wgsl", "inner")));
}

// With an empty table, text without directives passes through unchanged, and any directive fails.
TEST(ShaderBuilder, EmptyFolderGivesAnEmptyTable) {
  app::test::TempFolder dir;
  auto builder = ShaderBuilder::from_folder(dir.path());
  ASSERT_TRUE(builder.has_value());
  EXPECT_TRUE(builder->includes().empty());
  EXPECT_EQ(builder->resolve_includes("fn f() {}").value(), "fn f() {}");
  EXPECT_FALSE(builder->resolve_includes("#include \"a\"").has_value());
}

TEST(ShaderBuilder, UnreadableFolderOrFileIsAnErrorNamingThePath) {
  app::test::TempFolder dir;
  auto missing = ShaderBuilder::from_folder(dir.path() / "nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("nowhere"));

  // One file with these bytes fails the whole build, and the error names that file.
  dir.write("bad.wgsl", "\xff\xfe");
  auto bad = ShaderBuilder::from_folder(dir.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), ::testing::HasSubstr("bad.wgsl"));
}

}  // namespace
