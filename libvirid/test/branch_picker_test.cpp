// The branch weight language and the weighted pick of branch transitions.
#include <bit>
#include <cmath>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "libvirid/params/branch_type_picker.hpp"
#include "libvirid/params/expression.hpp"

namespace {

using libvirid::params::BranchProbability;
using libvirid::params::BranchType;
using libvirid::params::branch_type_picker::BranchTypePicker;
using libvirid::params::branch_type_picker::draw_below;
using libvirid::params::expression::BranchVariables;
using libvirid::params::expression::Expression;
namespace target = libvirid::params::branch_target;

double eval(const std::string& text, const BranchVariables& v = {}) {
  const auto e = Expression::compile(text);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error().to_string());
  return e ? e->evaluate(v) : NAN;
}

TEST(BranchExpression, EvaluatesArithmeticOverTheVariables) {
  BranchVariables v;
  v.spring = 0.25f;
  v.light = 3.0f;
  v.branch_len = 5.0f;
  v.total_sugar = 0.1f;
  v.vertical = 0.5f;
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"1", 1.0},
      {" 0.7 * light ", 0.7 * 3.0},
      {"1 + 2 * 3 - 4 / 8", 6.5},
      {"(1 + 2) * 3", 9.0},
      {"2 ^ 3 ^ 2", 512.0},  // right-grouped
      {"-2 ^ 2", -4.0},      // the power binds before the sign
      {"--light", 3.0},
      {"+light", 3.0},
      {"1.5e1 + .5 + 2.", 17.5},
      {"total_sugar", static_cast<double>(0.1f)},  // widened from f32, not the decimal 0.1
      {"sqrt(light)", static_cast<double>(std::sqrt(3.0f))},
      {"limit_len(5)", 1.0},
      {"limit_len(4.99)", 0.0},
      {"limit_len(0/0)", 1.0},    // NaN counts as reached
      {"light(1, 2, spring)", 3.0},  // a variable's arguments are ignored
      {"light()", 3.0},
      {"spring * 4 + vertical", 1.5},
      {"1 / 0", INFINITY},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, v), c.want) << c.text;
  EXPECT_TRUE(std::isnan(eval("0 / 0")));
  // Every variable is read from its own field.
  for (std::size_t i = 0; i < libvirid::params::expression::kVariableNames.size(); ++i) {
    BranchVariables w;
    reinterpret_cast<float*>(&w)[i] = static_cast<float>(i + 1);
    EXPECT_EQ(eval(std::string(libvirid::params::expression::kVariableNames[i]), w), static_cast<double>(i + 1));
  }
}

TEST(BranchExpression, RefusesBadTextsNamingWhere) {
  struct Case {
    std::string text;
    std::string_view message;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"", "empty expression", 1, 1},
      {"   ", "empty expression", 1, 4},
      {"age", "unknown name `age`", 1, 1},
      {"light * Light", "unknown name `Light`", 1, 9},
      {"1 +\n  x", "unknown name `x`", 2, 3},
      {"1 +", "expected a value", 1, 4},
      {"(1 + 2", "expected `)`", 1, 7},
      {"1 2", "unexpected `2`", 1, 3},
      {"light > 1", "unexpected `>`", 1, 7},
      {"\"10\"", "unexpected `\"`", 1, 1},
      {"sqrt", "`sqrt` needs one argument", 1, 5},
      {"sqrt()", "`sqrt` needs one argument", 1, 5},
      {"limit_len(1, 2)", "`limit_len` needs one argument", 1, 10},
      {"1e", "malformed number", 1, 1},
      {".", "expected a value", 1, 1},
      {"light(1 2)", "expected `,` or `)`", 1, 9},
      {std::string(33, '(') + "1" + std::string(33, ')'), "nested deeper than 32", 1, 34},
      {std::string(33, '-') + "1", "nested deeper than 32", 1, 34},
      {std::string(4097, ' '), "longer than 4096 bytes", 1, 1},
  };
  for (const Case& c : cases) {
    const auto e = Expression::compile(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message, c.message) << c.text;
    EXPECT_EQ(e.error().line, c.line) << c.text;
    EXPECT_EQ(e.error().column, c.column) << c.text;
  }
  // At the limits: 32 levels and 4096 bytes are accepted.
  EXPECT_TRUE(Expression::compile(std::string(32, '(') + "1" + std::string(32, ')')));
  EXPECT_TRUE(Expression::compile("1" + std::string(4095, ' ')));
  // A long flat chain is not nesting and evaluates on the fixed stack.
  std::string chain = "1";
  for (int i = 0; i < 1000; ++i) chain += "+1";
  EXPECT_EQ(eval(chain), 1001.0);
}

BranchType type_with(std::vector<BranchProbability> next, std::vector<BranchProbability> branch = {}) {
  BranchType t;
  t.next = std::move(next);
  t.branch = std::move(branch);
  return t;
}

TEST(BranchPicker, DrawsInProportionToTheWeights) {
  const BranchType types[] = {
      type_with({{target::Branch{1}, "0"}, {target::Flower{}, "2"}, {target::Abort{}, "light"}},
                {{target::Branch{0}, "0.001"}}),
      type_with({}, {{target::Abort{}, "-5"}, {target::Flower{}, "0/0"}, {target::Branch{0}, "1"}}),
  };
  const auto picker = BranchTypePicker::build(types);
  ASSERT_TRUE(picker);
  BranchVariables v;
  v.light = 2.0f;
  base::random::Rng rng(7);
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 4000; ++i) {
    const auto got = picker->pick_next_index(0, true, v, rng);
    ASSERT_TRUE(got);
    ++counts[got->index()];
  }
  EXPECT_EQ(counts[0], 0);  // weight 0 is never chosen
  EXPECT_NEAR(counts[2], 2000, 150);
  EXPECT_NEAR(counts[1], 2000, 150);
  // A lone entry always wins, whatever its weight; negative and NaN weights count as zero.
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(std::holds_alternative<target::Branch>(*picker->pick_next_index(0, false, v, rng)));
    EXPECT_TRUE(std::holds_alternative<target::Branch>(*picker->pick_next_index(1, false, v, rng)));
  }
}

TEST(BranchPicker, HasNoAnswerForBrokenLists) {
  const BranchType types[] = {type_with({{target::Abort{}, "light"}, {target::Flower{}, "light * 1e38 * 10"}})};
  const auto picker = BranchTypePicker::build(types);
  ASSERT_TRUE(picker);
  BranchVariables v;
  EXPECT_FALSE(picker->pick_next_index(1, true, v));   // branch type out of range
  EXPECT_FALSE(picker->pick_next_index(0, false, v));  // empty list
  EXPECT_FALSE(picker->pick_next_index(0, true, v));   // all weights zero
  v.light = 10.0f;
  EXPECT_FALSE(picker->pick_next_index(0, true, v));   // infinite total
  // A bad text is refused when the picker is built, naming the entry.
  const BranchType bad[] = {type_with({{target::Abort{}, "1"}}, {{target::Abort{}, "1"}, {target::Flower{}, "1 +"}})};
  const auto refused = BranchTypePicker::build(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "branch_types[0].branch[1].p \"1 +\": expected a value at line 1, column 4");
}

TEST(BranchPicker, DrawUsesTwentyThreeBitsScaledBelowTheTotal) {
  // The draw is (u - 1) * scale with u from the top 23 bits of one u32.
  base::random::Rng a(99), b(99);
  for (float w : {1.0f, 3.0f, 0.7f, 1e-30f, 3.4e38f}) {
    const std::uint32_t bits = b.next_u32() >> 9;
    const float u = std::bit_cast<float>(0x3F800000u | bits);
    float scale = w;
    while ((1.0f - 1.0f / 8388608.0f) * scale >= w) scale = std::nextafter(scale, 0.0f);
    EXPECT_EQ(draw_below(a, w), (u - 1.0f) * scale) << w;
  }
  // Every draw stays below the total, also for totals where u - 1 times the total would round up.
  base::random::Rng c(5);
  for (float w : {1.0f, 3.0f, 0.7f, 123456.7f, 1e-30f})
    for (int i = 0; i < 2000; ++i) {
      const float x = draw_below(c, w);
      EXPECT_GE(x, 0.0f);
      EXPECT_LT(x, w);
    }
}

}  // namespace
