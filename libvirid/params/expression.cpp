// libvirid/params/expression.cpp
#include "libvirid/params/expression.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace libvirid::params::expression {

namespace {

// The evaluation stack. Each nesting level holds at most a few pending operands, so 32 levels fit
// well within it; the compiler checks the exact need anyway.
constexpr std::size_t kStackSize = 256;

using Op = Expression::Op;
using Instr = Expression::Instr;

// A recursive-descent parser that writes postfix instructions into *code_ while counting the
// height of the evaluation stack. Precedence rises from sums through products and signs to powers
// and primaries. One instance serves one call of run, since pos_ and the counters are never reset.
class Compiler {
 public:
  explicit Compiler(std::string_view text) : text_(text) {}

  std::optional<CompileError> run(std::vector<Instr>& code, std::size_t& depth) {
    code_ = &code;
    skip_space();
    // Text made only of spaces, tabs or line breaks counts as empty as well.
    if (at_end()) return error("empty expression", pos_);
    if (!parse_sum(0)) return err_;
    skip_space();
    // Anything left after a complete sum is refused at its first character; for example "1 2"
    // fails at the `2`.
    if (!at_end()) return error(fmt::format("unexpected `{}`", text_[pos_]), pos_);
    // depth is written before the size check, so on this error it still holds the height that was
    // measured.
    depth = max_depth_;
    if (max_depth_ > kStackSize) return error("expression too complex", 0);
    return std::nullopt;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Stores the error for run to return. Every parse function passes false upward without parsing
  // further.
  bool fail(std::string message, std::size_t at) {
    err_ = error(std::move(message), at);
    return false;
  }
  CompileError error(std::string message, std::size_t at) const {
    CompileError e{std::move(message), 1, 1};
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++e.line;
        e.column = 1;
      } else {
        ++e.column;
      }
    }
    return e;
  }
  // Each parenthesis, sign, exponent and call argument list adds one level, which bounds how deep
  // the parser recurses.
  bool enter(int nesting) {
    if (nesting > kMaxNesting) return fail(fmt::format("nested deeper than {}", kMaxNesting), pos_);
    return true;
  }
  // Numbers and variables push one value; Neg, LimitLen and Sqrt replace the top; every binary
  // operator pops two and pushes one. For "1+2*3" the code is 1 2 3 Mul Add and the peak is 3.
  void emit(Instr i) {
    code_->push_back(i);
    switch (i.op) {
      case Op::Number:
      case Op::Variable: ++stack_; break;
      case Op::Neg:
      case Op::LimitLen:
      case Op::Sqrt: break;
      default: --stack_; break;
    }
    if (stack_ > max_depth_) max_depth_ = stack_;
  }

  // The loop groups from the left: "8-2-1" emits 8 2 Sub 1 Sub, which is 5.
  bool parse_sum(int nesting) {
    if (!parse_product(nesting)) return false;
    for (;;) {
      skip_space();
      const char c = peek();
      if (c != '+' && c != '-') return true;
      ++pos_;
      if (!parse_product(nesting)) return false;
      emit({c == '+' ? Op::Add : Op::Sub});
    }
  }

  bool parse_product(int nesting) {
    if (!parse_unary(nesting)) return false;
    for (;;) {
      skip_space();
      const char c = peek();
      if (c != '*' && c != '/') return true;
      ++pos_;
      if (!parse_unary(nesting)) return false;
      emit({c == '*' ? Op::Mul : Op::Div});
    }
  }

  // A leading `+` emits nothing. Repeated signs such as "--2" recurse one level each.
  bool parse_unary(int nesting) {
    skip_space();
    const char c = peek();
    if (c == '-' || c == '+') {
      ++pos_;
      if (!enter(nesting + 1) || !parse_unary(nesting + 1)) return false;
      if (c == '-') emit({Op::Neg});
      return true;
    }
    return parse_power(nesting);
  }

  // A power binds tighter than a sign on its left (-2^2 is -4) and groups from the right.
  bool parse_power(int nesting) {
    if (!parse_primary(nesting)) return false;
    skip_space();
    if (peek() != '^') return true;
    ++pos_;
    // The exponent goes through parse_unary, so it may carry its own sign: "2^-1" is 0.5.
    if (!enter(nesting + 1) || !parse_unary(nesting + 1)) return false;
    emit({Op::Pow});
    return true;
  }

  bool parse_primary(int nesting) {
    skip_space();
    const std::size_t start = pos_;
    const char c = peek();
    if (c == '(') {
      ++pos_;
      if (!enter(nesting + 1) || !parse_sum(nesting + 1)) return false;
      skip_space();
      if (peek() != ')') return fail("expected `)`", pos_);
      ++pos_;
      return true;
    }
    // A number may start with a point, as in ".5".
    if ((c >= '0' && c <= '9') || c == '.') return parse_number(start);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return parse_name(start, nesting);
    if (at_end()) return fail("expected a value", pos_);
    return fail(fmt::format("unexpected `{}`", c), pos_);
  }

  // Accepts digits with an optional fraction and an optional exponent, so "5." and ".5" parse, "."
  // alone fails with "expected a value", and "1e" is refused. A sign in front of a number is
  // handled by parse_unary.
  bool parse_number(std::size_t start) {
    std::size_t end = pos_;
    const auto digits = [&] {
      std::size_t n = 0;
      while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end, ++n;
      return n;
    };
    std::size_t n = digits();
    if (end < text_.size() && text_[end] == '.') {
      ++end;
      n += digits();
    }
    if (n == 0) return fail("expected a value", start);
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      std::size_t e = end + 1;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      const std::size_t digits_start = e;
      while (e < text_.size() && text_[e] >= '0' && text_[e] <= '9') ++e;
      if (e == digits_start) return fail("malformed number", start);
      end = e;
    }
    double value = 0.0;
    const auto res = std::from_chars(text_.data() + start, text_.data() + end, value);
    // Out-of-range literals become infinity or zero like any other overflowing arithmetic.
    if (res.ec == std::errc::result_out_of_range) {
      value = std::strtod(std::string(text_.substr(start, end - start)).c_str(), nullptr);
    } else if (res.ec != std::errc{} || res.ptr != text_.data() + end) {
      return fail("malformed number", start);
    }
    pos_ = end;
    emit({Op::Number, 0, value});
    return true;
  }

  // A name that is neither a function nor a variable fails at its first character.
  bool parse_name(std::size_t start, int nesting) {
    while (!at_end() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z') ||
                         (peek() >= '0' && peek() <= '9') || peek() == '_'))
      ++pos_;
    const std::string_view name = text_.substr(start, pos_ - start);
    std::optional<Op> function;
    if (name == "limit_len") function = Op::LimitLen;
    if (name == "sqrt") function = Op::Sqrt;
    std::optional<std::uint8_t> variable;
    for (std::size_t i = 0; i < kVariableNames.size(); ++i)
      if (kVariableNames[i] == name) variable = static_cast<std::uint8_t>(i);
    if (!function && !variable) return fail(fmt::format("unknown name `{}`", name), start);

    skip_space();
    if (peek() != '(') {
      // A function name with no parentheses, such as "sqrt", is refused.
      if (function) return fail(fmt::format("`{}` needs one argument", name), pos_);
      emit({Op::Variable, *variable, 0.0});
      return true;
    }
    // Arguments: a function takes exactly one; a variable reads and drops any number.
    const std::size_t open = pos_;
    ++pos_;
    if (!enter(nesting + 1)) return false;
    const std::size_t code_before = code_->size();
    const std::size_t stack_before = stack_;
    std::size_t args = 0;
    skip_space();
    // Empty parentheses leave args at 0, which a function refuses and a variable accepts.
    if (peek() != ')') {
      for (;;) {
        if (!parse_sum(nesting + 1)) return false;
        ++args;
        skip_space();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() != ')') return fail("expected `,` or `)`", pos_);
        break;
      }
    }
    ++pos_;
    if (function) {
      if (args != 1) return fail(fmt::format("`{}` needs one argument", name), open);
      emit({*function});
      return true;
    }
    // The arguments were parsed only to check them and are now dropped: "light(1, 2)" compiles the
    // same as "light". max_depth_ keeps any peak reached inside them.
    code_->resize(code_before);
    stack_ = stack_before;
    emit({Op::Variable, *variable, 0.0});
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Instr>* code_ = nullptr;
  std::size_t stack_ = 0;
  std::size_t max_depth_ = 0;
  std::optional<CompileError> err_;
};

}  // namespace

std::string CompileError::to_string() const { return fmt::format("{} at line {}, column {}", message, line, column); }

// The length limit is checked before any parsing starts.
std::expected<Expression, CompileError> Expression::compile(std::string_view text) {
  if (text.size() > kMaxTextBytes)
    return std::unexpected(CompileError{fmt::format("longer than {} bytes", kMaxTextBytes), 1, 1});
  Expression e;
  Compiler c(text);
  if (auto err = c.run(e.code_, e.depth_)) return std::unexpected(std::move(*err));
  return e;
}

double Expression::evaluate(const BranchVariables& v) const {
  // The position of each value here must match the position of its name in kVariableNames, because
  // Variable instructions index this array by that position.
  const std::array<float, 16> vars = {v.spring,   v.summer,       v.fall,       v.winter,     v.spring_start,
                                      v.summer_start, v.fall_start, v.winter_start, v.water,      v.distance,
                                      v.height,   v.branch_len,   v.light,      v.density,    v.total_sugar,
                                      v.vertical};
  // Left uninitialised; compile refuses code whose measured depth exceeds kStackSize.
  std::array<double, kStackSize> stack;
  std::size_t top = 0;
  for (const Instr& i : code_) {
    switch (i.op) {
      case Op::Number: stack[top++] = i.number; break;
      case Op::Variable: stack[top++] = static_cast<double>(vars[i.variable]); break;
      case Op::Neg: stack[top - 1] = -stack[top - 1]; break;
      case Op::LimitLen: {
        // NaN is not below the length, so it counts as reached.
        stack[top - 1] = static_cast<float>(stack[top - 1]) < v.branch_len ? 0.0 : 1.0;
        break;
      }
      // The root is taken in float, so a negative argument yields NaN.
      case Op::Sqrt: stack[top - 1] = static_cast<double>(std::sqrt(static_cast<float>(stack[top - 1]))); break;
      default: {
        const double b = stack[--top];
        // a is the left operand, the one pushed first; b is the right.
        double& a = stack[top - 1];
        switch (i.op) {
          case Op::Add: a = a + b; break;
          case Op::Sub: a = a - b; break;
          case Op::Mul: a = a * b; break;
          case Op::Div: a = a / b; break;
          // Pow is the only binary operator left for this branch.
          default: a = std::pow(a, b); break;
        }
      }
    }
  }
  // Compiled code leaves exactly one value. An Expression with no code leaves none and evaluates
  // to 0.
  return top == 1 ? stack[0] : 0.0;
}

}  // namespace libvirid::params::expression
