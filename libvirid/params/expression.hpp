// libvirid/params/expression.hpp
// The small arithmetic language of the species' branch weights: numbers, the sixteen branch
// variables, + - * / ^ (power, right-associative), unary + and -, parentheses, and the functions
// limit_len(x) and sqrt(x). A variable may be written with arguments, which are read for syntax
// and ignored. Texts are compiled once into postfix code; evaluation walks the code over a fixed
// stack in f64 and allocates nothing. Compilation refuses texts over 4096 bytes, nesting deeper
// than 32 (parentheses, calls, unary signs and power chains each count), unknown names and
// functions without their one argument, naming the line and column of the fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace libvirid::params::expression {

inline constexpr std::size_t kMaxTextBytes = 4096;
inline constexpr int kMaxNesting = 32;

// The season's values, the first eight variables: four intensities and four start flags.
struct SeasonVariables {
  float spring = 0.0f;
  float summer = 0.0f;
  float fall = 0.0f;
  float winter = 0.0f;
  float spring_start = 0.0f;
  float summer_start = 0.0f;
  float fall_start = 0.0f;
  float winter_start = 0.0f;
};

// The values an expression reads, in the order of their variable numbers.
struct BranchVariables : SeasonVariables {
  float water = 0.0f;
  float distance = 0.0f;
  float height = 0.0f;
  float branch_len = 0.0f;
  float light = 0.0f;
  float density = 0.0f;
  float total_sugar = 0.0f;
  float vertical = 0.0f;
};

// The variable names in the field order of BranchVariables.
inline constexpr std::array<std::string_view, 16> kVariableNames = {
    "spring", "summer",     "fall",     "winter",     "spring_start", "summer_start", "fall_start", "winter_start",
    "water",  "distance",   "height",   "branch_len", "light",        "density",      "total_sugar", "vertical"};

// Why a text does not compile: a message and the 1-based line and column (in characters of
// bytes) of the fault in the text.
struct CompileError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 1;
  // "<message> at line L, column C"
  std::string to_string() const;
};

class Expression {
 public:
  static std::expected<Expression, CompileError> compile(std::string_view text);

  // The value over the given variables, in f64 (each variable widened from f32).
  double evaluate(const BranchVariables& v) const;

  // The number of stack slots evaluation needs (the compiler keeps it within the fixed stack).
  std::size_t stack_depth() const { return depth_; }

  enum class Op : std::uint8_t { Number, Variable, Add, Sub, Mul, Div, Pow, Neg, LimitLen, Sqrt };
  struct Instr {
    Op op = Op::Number;
    std::uint8_t variable = 0;
    double number = 0.0;
  };

 private:
  std::vector<Instr> code_;
  std::size_t depth_ = 0;
};

}  // namespace libvirid::params::expression
