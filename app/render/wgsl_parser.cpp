/*
 * Reads a WGSL module only as far as reflection needs. It keeps global variables with their group,
 * binding, address space, access and type expression, structures with each member's type text, and
 * aliases. Function bodies and constant-like declarations are skipped by bracket balancing. Lexer
 * produces tokens on demand; Parser holds one token of look-ahead and stops at the first error,
 * recording its byte offset. resolve() then turns a parsed TypeExpr into a Type by name rules and
 * struct and alias lookups, and the debug and format_error functions render results and errors as
 * text.
 */
#include "app/render/wgsl_parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace app::render::wgsl {
namespace {

// End marks the end of the source; the other kinds cover identifiers and keywords alike, numeric
// literals, and single punctuation characters.
enum class Tok : std::uint8_t { End, Ident, Number, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string_view text;
  // Byte offset of the token's first character in the source, used for error positions and for
  // slicing type text.
  std::size_t offset = 0;
};

// `text` in backquotes, as the messages show source text.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '`';
  out += text;
  out += '`';
  return out;
}

bool is_ident_start(unsigned char c) {
  // Bytes at or above 0x80 count as identifier characters, so UTF-8 names lex as one identifier
  // without being decoded.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || is_digit(c); }

// Each of these characters becomes a one-character token, so operators such as `->` or `>>` arrive
// as two tokens. The parser relies on this when it closes nested templates like `array<vec4<f32>>`
// one `>` at a time.
constexpr std::string_view kPunctuation = "@()[]{}<>,;:=.+-*/%&|^!~?";

// Limit on template nesting in type(): depth 0 is the outer type, and an argument nested 33 levels
// deep is rejected.
constexpr int kMaxTypeDepth = 32;

// Splits the source into tokens on demand, skipping blanks and comments (block comments nest).
class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  // Tries an identifier, then a number, then punctuation. A character matching none of these is an
  // error at its own offset.
  std::expected<Token, ParseError> next() {
    if (auto skipped = skip_blanks(); !skipped) return std::unexpected(skipped.error());
    const std::size_t start = pos_;
    // At the end, pos_ stays put, so repeated calls keep returning End tokens.
    if (pos_ >= src_.size()) return Token{Tok::End, {}, pos_};
    const auto c = static_cast<unsigned char>(src_[pos_]);
    if (is_ident_start(c)) {
      while (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      return Token{Tok::Ident, src_.substr(start, pos_ - start), start};
    }
    // A number may start with a digit, or with a dot that is directly followed by a digit, as in
    // `.5`. A lone dot is punctuation.
    if (is_digit(c) || (c == '.' && pos_ + 1 < src_.size() && is_digit(static_cast<unsigned char>(src_[pos_ + 1])))) {
      // The hex prefix only changes which letter may precede an exponent sign.
      const bool hex = c == '0' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X');
      while (pos_ < src_.size()) {
        const auto d = static_cast<unsigned char>(src_[pos_]);
        // Letters, digits and dots are swallowed, so suffixes and hex digits stay in one token, as
        // in `1u`, `0x1F` or `1.5e3f`. Checking the digits is left to integer().
        if (is_ident_char(d) || d == '.') {
          ++pos_;
        } else if ((d == '+' || d == '-') && pos_ > start) {
          const char e = src_[pos_ - 1];
          const bool exponent = hex ? (e == 'p' || e == 'P') : (e == 'e' || e == 'E');
          if (!exponent) break;
          ++pos_;
        } else {
          break;
        }
      }
      return Token{Tok::Number, src_.substr(start, pos_ - start), start};
    }
    if (kPunctuation.find(static_cast<char>(c)) != std::string_view::npos) {
      ++pos_;
      return Token{Tok::Punct, src_.substr(start, 1), start};
    }
    return std::unexpected(ParseError{"invalid character `" + std::string(1, static_cast<char>(c)) + "`", start});
  }

 private:
  // Loops until a character that is neither blank nor the start of a comment, so blanks and
  // comments may alternate freely.
  std::expected<void, ParseError> skip_blanks() {
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else if (src_.substr(pos_, 2) == "//") {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else if (src_.substr(pos_, 2) == "/*") {
        const std::size_t open = pos_;
        int depth = 0;
        do {
          if (src_.substr(pos_, 2) == "/*") {
            ++depth;
            pos_ += 2;
          } else if (src_.substr(pos_, 2) == "*/") {
            --depth;
            pos_ += 2;
          } else {
            ++pos_;
          }
          if (depth > 0 && pos_ >= src_.size()) return std::unexpected(ParseError{"unclosed block comment", open});
        } while (depth > 0);
      } else {
        break;
      }
    }
    return {};
  }

  std::string_view src_;
  std::size_t pos_ = 0;
};

// Recursive descent over the module's global declarations with one token of look-ahead.
class Parser {
 public:
  explicit Parser(std::string_view source) : lexer_(source), source_(source) {}

  // The first advance() fills tok_; each declaration() leaves tok_ on the first token after what
  // it consumed.
  std::expected<Module, ParseError> run() {
    if (!advance()) return fail();
    while (tok_.kind != Tok::End) {
      if (!declaration()) return fail();
    }
    return std::move(module_);
  }

 private:
  using Result = bool;  // false: error_ holds the fault

  // Moves the recorded error out; it is called once, after some step has returned false.
  std::unexpected<ParseError> fail() { return std::unexpected(std::move(error_)); }

  // Records the message and offset and returns false, so steps can be chained with || and && and
  // still stop at the first failure.
  Result error(std::string message, std::size_t offset) {
    error_ = {std::move(message), offset};
    return false;
  }
  // For example, `expected `;`, found `}`` at the offset of the `}`, or `found end of file` at the
  // end of the source.
  Result unexpected(std::string_view wanted) {
    const std::string found = tok_.kind == Tok::End ? "end of file" : quoted(tok_.text);
    return error("expected " + std::string(wanted) + ", found " + found, tok_.offset);
  }

  // A lexer error becomes the parser's error, so invalid characters and unclosed comments surface
  // at the point they are reached.
  Result advance() {
    auto t = lexer_.next();
    if (!t) return error(t.error().message, t.error().offset);
    tok_ = *t;
    return true;
  }
  // Number tokens never match, so is() is used only for keywords and punctuation.
  bool is(std::string_view punct_or_word) const {
    return (tok_.kind == Tok::Punct || tok_.kind == Tok::Ident) && tok_.text == punct_or_word;
  }
  Result expect(std::string_view punct) {
    if (!is(punct)) return unexpected(quoted(punct));
    return advance();
  }
  Result ident(std::string_view& out, std::string_view what) {
    if (tok_.kind != Tok::Ident) return unexpected(what);
    out = tok_.text;
    return advance();
  }

  // Skips tokens with balanced brackets up to the first of `stops` outside brackets, which is
  // not consumed. A closing bracket without its opening one is an error.
  Result skip_until(std::string_view stops) {
    std::vector<char> open;
    std::vector<std::size_t> open_at;
    while (true) {
      // At the end of the source, an open bracket is reported at its opening offset; otherwise the
      // first stop character is reported as expected.
      if (tok_.kind == Tok::End) {
        if (!open.empty()) return error("unclosed `" + std::string(1, open.back()) + "`", open_at.back());
        return unexpected(quoted(stops.substr(0, 1)));
      }
      if (tok_.kind == Tok::Punct) {
        const char c = tok_.text[0];
        if (open.empty() && stops.find(c) != std::string_view::npos) return true;
        if (c == '(' || c == '[' || c == '{') {
          open.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
          open_at.push_back(tok_.offset);
        } else if (c == ')' || c == ']' || c == '}') {
          // A closer that does not match the innermost open bracket is rejected, so `(]` fails at
          // the `]`.
          if (open.empty() || open.back() != c) return unexpected("a matching bracket");
          open.pop_back();
          open_at.pop_back();
        }
      }
      if (!advance()) return false;
    }
  }

  // Strips a single `u` or `i` suffix and a `0x` prefix, parses the rest into 64 bits and rejects
  // anything above the u32 maximum. So `0x10u` gives 16, `4294967296` is an error, and a bare `0x`
  // falls through to base 10 and fails on the `x`.
  Result integer(std::uint32_t& out) {
    if (tok_.kind != Tok::Number) return unexpected("an integer literal");
    std::string_view text = tok_.text;
    if (!text.empty() && (text.back() == 'u' || text.back() == 'i')) text.remove_suffix(1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFu)
      return error("expected an integer literal, found `" + std::string(tok_.text) + "`", tok_.offset);
    out = static_cast<std::uint32_t>(value);
    return advance();
  }

  // `@name` or `@name(...)`; group and binding keep their number.
  Result attributes(GlobalVar* var) {
    while (is("@")) {
      if (!advance()) return false;
      std::string_view name;
      if (!ident(name, "an attribute name")) return false;
      if (var && (name == "group" || name == "binding")) {
        std::uint32_t value = 0;
        // Accepts one trailing comma, as in `@group(0,)`.
        if (!expect("(") || !integer(value)) return false;
        if (is(",") && !advance()) return false;
        if (!expect(")")) return false;
        (name == "group" ? var->group : var->binding) = value;
      } else if (is("(")) {
        if (!advance() || !skip_until(")") || !advance()) return false;
      }
    }
    return true;
  }

  Result type(TypeExpr& out, int depth = 0) {
    // Real types nest a few levels; the limit keeps hostile input from exhausting the stack.
    if (depth > kMaxTypeDepth) return error("types nested too deeply", tok_.offset);
    out.offset = tok_.offset;
    if (!ident(out.name, "a type")) return false;
    if (!is("<")) return true;
    if (!advance()) return false;
    // Reads template arguments until `>`. For `array`, every argument after the first is skipped
    // as an expression, so `array<vec4<f32>, 8>` keeps only `vec4<f32>`.
    for (std::size_t index = 0; !is(">"); ++index) {
      if (out.name == "array" && index > 0) {
        // The element count: a constant expression that reflection does not need.
        if (!skip_until(",>")) return false;
      } else {
        out.args.emplace_back();
        if (!type(out.args.back(), depth + 1)) return false;
      }
      if (is(",")) {
        if (!advance()) return false;
      } else if (!is(">")) {
        return unexpected("`,` or `>`");
      }
    }
    return advance();
  }

  // var arrives holding the group and binding read by declaration(). The optional `<space,
  // access>` part is checked against fixed names, and an unknown name is reported at its own
  // offset.
  Result var_declaration(GlobalVar var) {
    if (!advance()) return false;  // `var`
    if (is("<")) {
      if (!advance()) return false;
      std::string_view space;
      const std::size_t space_at = tok_.offset;
      if (!ident(space, "an address space")) return false;
      static constexpr std::array<std::pair<std::string_view, AddressSpace>, 7> kSpaces = {{
          {"function", AddressSpace::Function},
          {"private", AddressSpace::Private},
          {"workgroup", AddressSpace::Workgroup},
          {"uniform", AddressSpace::Uniform},
          {"storage", AddressSpace::Storage},
          {"push_constant", AddressSpace::PushConstant},
          {"handle", AddressSpace::Handle},
      }};
      const auto* s = std::find_if(kSpaces.begin(), kSpaces.end(), [&](const auto& p) { return p.first == space; });
      if (s == kSpaces.end()) return error("unknown address space `" + std::string(space) + "`", space_at);
      var.space = s->second;
      if (is(",")) {
        if (!advance()) return false;
        if (!is(">")) {
          std::string_view access;
          const std::size_t access_at = tok_.offset;
          if (!ident(access, "an access mode")) return false;
          if (access == "read")
            var.access = Access::Read;
          else if (access == "write")
            var.access = Access::Write;
          else if (access == "read_write")
            var.access = Access::ReadWrite;
          else
            return error("unknown access mode `" + std::string(access) + "`", access_at);
          // Allows a trailing comma after the access mode, as in `var<storage, read,>`.
          if (is(",") && !advance()) return false;
        }
      }
      if (!expect(">")) return false;
    }
    // The variable's offset is that of its name, not of the `var` keyword.
    var.offset = tok_.offset;
    if (!ident(var.name, "a variable name")) return false;
    if (is(":")) {
      if (!advance()) return false;
      var.type.emplace();
      if (!type(*var.type)) return false;
    }
    // An initializer is skipped up to the semicolon, bracket-balanced, without being parsed.
    if (is("=")) {
      if (!advance() || !skip_until(";")) return false;
    }
    if (!expect(";")) return false;
    // A variable is stored only after its closing `;` has been accepted, so a failed declaration
    // adds nothing.
    module_.vars.push_back(std::move(var));
    return true;
  }

  Result struct_declaration() {
    if (!advance()) return false;  // `struct`
    StructDecl decl;
    if (!ident(decl.name, "a structure name") || !expect("{")) return false;
    while (!is("}")) {
      if (!attributes(nullptr)) return false;
      StructMember member;
      if (!ident(member.name, "a member name") || !expect(":")) return false;
      // A member's type text is the raw source from the type's first token up to the next token,
      // with trailing blanks trimmed. A comment between the type and the following comma therefore
      // stays in the text.
      const std::size_t begin = tok_.offset;
      TypeExpr member_type;
      if (!type(member_type)) return false;
      member.type_text = source_between(begin, tok_.offset);
      decl.members.push_back(member);
      if (is(",")) {
        if (!advance()) return false;
      } else if (!is("}")) {
        return unexpected("`,` or `}`");
      }
    }
    if (!advance()) return false;
    // A semicolon after the closing brace is optional.
    if (is(";") && !advance()) return false;
    module_.structs.push_back(std::move(decl));
    return true;
  }

  Result alias_declaration() {
    if (!advance()) return false;  // `alias`
    AliasDecl decl;
    if (!ident(decl.name, "an alias name") || !expect("=") || !type(decl.target) || !expect(";")) return false;
    module_.aliases.push_back(std::move(decl));
    return true;
  }

  // Skips the parameter list and return type up to the body's `{`, then the body up to its
  // matching `}`. Nothing of the function is stored.
  Result function_declaration() {
    if (!advance()) return false;  // `fn`
    std::string_view name;
    if (!ident(name, "a function name")) return false;
    if (!is("(")) return unexpected("`(`");
    if (!skip_until("{")) return false;
    // The body: its brackets must balance.
    const std::size_t brace = tok_.offset;
    if (!advance()) return false;
    // Reaching the end inside the body reports the body's opening `{`, replacing whatever
    // skip_until recorded.
    if (!skip_until("}")) return tok_.kind == Tok::End ? error("unclosed `{`", brace) : false;
    return advance();
  }

  // Attributes are read before the keyword, so those of non-variable declarations such as
  // `@compute` are consumed and dropped.
  Result declaration() {
    GlobalVar var;
    if (!attributes(&var)) return false;
    if (tok_.kind == Tok::Ident) {
      const std::string_view word = tok_.text;
      if (word == "var") return var_declaration(std::move(var));
      if (word == "struct") return struct_declaration();
      if (word == "alias") return alias_declaration();
      if (word == "fn") return function_declaration();
      // These declarations are skipped through their semicolon, so an `enable` line or a `const`
      // never reaches the stored module.
      if (word == "const" || word == "override" || word == "let" || word == "const_assert" || word == "enable" ||
          word == "requires" || word == "diagnostic") {
        if (!advance() || !skip_until(";")) return false;
        return advance();
      }
    }
    // A stray `;` at module level is accepted and ignored.
    if (is(";")) return advance();
    return unexpected("a global declaration");
  }

  // The source text from `begin` to `end` without trailing blanks.
  std::string_view source_between(std::size_t begin, std::size_t end) const {
    std::string_view text = source_.substr(begin, end - begin);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
      text.remove_suffix(1);
    return text;
  }

  Lexer lexer_;
  std::string_view source_;
  Token tok_;
  ParseError error_;
  Module module_;
};

}  // namespace

std::expected<Module, ParseError> parse(std::string_view source) { return Parser(source).run(); }

// ---- Types ------------------------------------------------------------------------------

namespace {

// The storage texel format names accepted by is_texel_format(); a name not listed here makes a
// storage texture type an error.
constexpr std::array<std::string_view, 40> kTexelFormats = {
    "rgba8unorm",   "rgba8snorm",    "rgba8uint", "rgba8sint", "rgba16uint", "rgba16sint", "rgba16float", "r32uint",
    "r32sint",      "r32float",      "rg32uint",  "rg32sint",  "rg32float",  "rgba32uint", "rgba32sint",  "rgba32float",
    "bgra8unorm",   "r8unorm",       "r8snorm",   "r8uint",    "r8sint",     "r16uint",    "r16sint",     "r16float",
    "rg8unorm",     "rg8snorm",      "rg8uint",   "rg8sint",   "rg16uint",   "rg16sint",   "rg16float",   "rgb10a2uint",
    "rgb10a2unorm", "rg11b10ufloat", "r16unorm",  "r16snorm",  "rg16unorm",  "rg16snorm",  "rgba16unorm", "rgba16snorm",
};

std::optional<Scalar> scalar_named(std::string_view name) {
  if (name == "f32") return Scalar::F32;
  if (name == "i32") return Scalar::I32;
  if (name == "u32") return Scalar::U32;
  if (name == "f16") return Scalar::F16;
  if (name == "bool") return Scalar::Bool;
  return std::nullopt;
}

// Maps the one-letter suffix of short vector forms such as `vec3f` or `vec2h`; other letters give
// no scalar.
std::optional<Scalar> scalar_suffix(char c) {
  switch (c) {
    case 'f': return Scalar::F32;
    case 'i': return Scalar::I32;
    case 'u': return Scalar::U32;
    case 'h': return Scalar::F16;
    default: return std::nullopt;
  }
}

std::string_view scalar_text(Scalar s) {
  switch (s) {
    case Scalar::Bool: return "bool";
    case Scalar::I32: return "i32";
    case Scalar::U32: return "u32";
    case Scalar::F32: return "f32";
    case Scalar::F16: return "f16";
  }
  return "?";
}

std::string_view dim_text(Dim d) {
  switch (d) {
    case Dim::D1: return "D1";
    case Dim::D2: return "D2";
    case Dim::D3: return "D3";
    case Dim::Cube: return "Cube";
  }
  return "?";
}

// Rebuilds a type's text from the tree with `, ` between arguments. A skipped array count does not
// appear, so `array<f32,4>` prints as `array<f32>`.
std::string text_of(const TypeExpr& e) {
  std::string out(e.name);
  if (e.args.empty()) return out;
  out += '<';
  for (std::size_t i = 0; i < e.args.size(); ++i) {
    if (i) out += ", ";
    out += text_of(e.args[i]);
  }
  return out + '>';
}

struct TextureName {
  std::string_view name;
  TypeKind kind;
  Dim dim;
  bool arrayed;
  bool multisampled;
};
// Name table for texture types: kind, dimension, whether arrayed, whether multisampled.
// resolve_at() finds entries by exact name.
constexpr std::array<TextureName, 16> kTextures = {{
    {"texture_1d", TypeKind::SampledTexture, Dim::D1, false, false},
    {"texture_2d", TypeKind::SampledTexture, Dim::D2, false, false},
    {"texture_2d_array", TypeKind::SampledTexture, Dim::D2, true, false},
    {"texture_3d", TypeKind::SampledTexture, Dim::D3, false, false},
    {"texture_cube", TypeKind::SampledTexture, Dim::Cube, false, false},
    {"texture_cube_array", TypeKind::SampledTexture, Dim::Cube, true, false},
    {"texture_multisampled_2d", TypeKind::SampledTexture, Dim::D2, false, true},
    {"texture_depth_2d", TypeKind::DepthTexture, Dim::D2, false, false},
    {"texture_depth_2d_array", TypeKind::DepthTexture, Dim::D2, true, false},
    {"texture_depth_cube", TypeKind::DepthTexture, Dim::Cube, false, false},
    {"texture_depth_cube_array", TypeKind::DepthTexture, Dim::Cube, true, false},
    {"texture_depth_multisampled_2d", TypeKind::DepthTexture, Dim::D2, false, true},
    {"texture_storage_1d", TypeKind::StorageTexture, Dim::D1, false, false},
    {"texture_storage_2d", TypeKind::StorageTexture, Dim::D2, false, false},
    {"texture_storage_2d_array", TypeKind::StorageTexture, Dim::D2, true, false},
    {"texture_storage_3d", TypeKind::StorageTexture, Dim::D3, false, false},
}};

std::unexpected<ParseError> type_error(std::string message, const TypeExpr& e) {
  return std::unexpected(ParseError{std::move(message), e.offset});
}

// depth grows with every nested argument and every alias followed, and anything beyond 64 stops
// with an error. That breaks `alias A = B; alias B = A;` after 65 steps instead of recursing
// forever.
std::expected<Type, ParseError> resolve_at(const Module& module, const TypeExpr& e, int depth) {
  if (depth > 64) return type_error("type aliases refer to each other in a loop at `" + std::string(e.name) + "`", e);
  const std::string_view n = e.name;
  // Checks the template argument count, e.g. `vec3f` with one argument reports that `vec3f` takes
  // 0 template arguments, found 1.
  const auto arity = [&](std::size_t count) -> std::expected<void, ParseError> {
    if (e.args.size() != count)
      return type_error(quoted(n) + " takes " + std::to_string(count) + " template argument" + (count == 1 ? "" : "s") +
                            ", found " + std::to_string(e.args.size()),
                        e);
    return {};
  };
  // Resolves the argument first, so an alias to a scalar is accepted, as in `alias F = f32;` with
  // `vec3<F>`.
  const auto scalar_arg = [&](const TypeExpr& arg) -> std::expected<Scalar, ParseError> {
    auto t = resolve_at(module, arg, depth + 1);
    if (!t) return std::unexpected(t.error());
    if (t->kind != TypeKind::Scalar) return type_error("expected a scalar type, found `" + text_of(arg) + "`", arg);
    return t->scalar;
  };
  // The element scalar of a vector, matrix or texture: the short form's suffix (`vec3f`), else
  // the one template argument.
  const auto element_scalar = [&](std::optional<Scalar> suffix) -> std::expected<Scalar, ParseError> {
    if (auto a = arity(suffix ? 0 : 1); !a) return std::unexpected(a.error());
    if (suffix) return *suffix;
    return scalar_arg(e.args[0]);
  };
  Type t;
  if (auto s = scalar_named(n)) {
    if (auto a = arity(0); !a) return std::unexpected(a.error());
    t.kind = TypeKind::Scalar;
    t.scalar = *s;
    return t;
  }
  // vecN<T>, vecNf and the other short forms.
  if (n.size() >= 4 && n.substr(0, 3) == "vec" && n[3] >= '2' && n[3] <= '4' && n.size() <= 5) {
    t.kind = TypeKind::Vector;
    t.size = static_cast<std::uint8_t>(n[3] - '0');
    std::optional<Scalar> suffix;
    if (n.size() == 5 && !(suffix = scalar_suffix(n[4]))) return type_error("unknown type " + quoted(n), e);
    auto s = element_scalar(suffix);
    if (!s) return std::unexpected(s.error());
    t.scalar = *s;
    return t;
  }
  // `mat4x3` and `mat4x3f` give 4 columns and 3 rows. Only `f` and `h` are accepted as the seventh
  // character.
  if (n.size() >= 6 && n.substr(0, 3) == "mat" && n[3] >= '2' && n[3] <= '4' && n[4] == 'x' && n[5] >= '2' &&
      n[5] <= '4' && n.size() <= 7) {
    t.kind = TypeKind::Matrix;
    t.size = static_cast<std::uint8_t>(n[3] - '0');
    t.rows = static_cast<std::uint8_t>(n[5] - '0');
    std::optional<Scalar> suffix;
    if (n.size() == 7) {
      if (n[6] != 'f' && n[6] != 'h') return type_error("unknown type " + quoted(n), e);
      suffix = n[6] == 'f' ? Scalar::F32 : Scalar::F16;
    }
    auto s = element_scalar(suffix);
    if (!s) return std::unexpected(s.error());
    t.scalar = *s;
    return t;
  }
  if (n == "array" || n == "atomic" || n == "ptr") {
    if (e.args.empty() || (n != "ptr" && e.args.size() != 1))
      return type_error("wrong template arguments for `" + std::string(n) + "`", e);
    t.kind = n == "array" ? TypeKind::Array : n == "atomic" ? TypeKind::Atomic : TypeKind::Pointer;
    // element points into e's own arguments, so the Type is usable only while that TypeExpr lives.
    // For `ptr<function, f32>` it is the second argument, and with a single argument the first.
    t.element = n == "ptr" && e.args.size() > 1 ? &e.args[1] : &e.args[0];
    // Atomics also record their scalar; arrays and pointers leave the element unresolved.
    if (t.kind == TypeKind::Atomic) {
      auto s = scalar_arg(e.args[0]);
      if (!s) return std::unexpected(s.error());
      t.scalar = *s;
    }
    return t;
  }
  if (n == "sampler" || n == "sampler_comparison") {
    if (auto a = arity(0); !a) return std::unexpected(a.error());
    t.kind = TypeKind::Sampler;
    t.comparison = n == "sampler_comparison";
    return t;
  }
  if (n == "texture_external") {
    if (auto a = arity(0); !a) return std::unexpected(a.error());
    t.kind = TypeKind::ExternalTexture;
    return t;
  }
  const auto* texture = std::find_if(kTextures.begin(), kTextures.end(), [&](const auto& x) { return x.name == n; });
  if (texture != kTextures.end()) {
    t.kind = texture->kind;
    t.dim = texture->dim;
    t.arrayed = texture->arrayed;
    t.multisampled = texture->multisampled;
    // Depth textures take no arguments, sampled textures take one scalar, and storage textures
    // take a format and an access mode, each a bare name.
    if (t.kind == TypeKind::DepthTexture) {
      if (auto a = arity(0); !a) return std::unexpected(a.error());
    } else if (t.kind == TypeKind::SampledTexture) {
      auto s = element_scalar(std::nullopt);
      if (!s) return std::unexpected(s.error());
      t.scalar = *s;
    } else {
      if (auto a = arity(2); !a) return std::unexpected(a.error());
      const TypeExpr& format = e.args[0];
      const TypeExpr& access = e.args[1];
      if (!format.args.empty() || !is_texel_format(format.name))
        return type_error("unknown texel format `" + text_of(format) + "`", format);
      t.format = format.name;
      if (access.name == "read" && access.args.empty())
        t.access = Access::Read;
      else if (access.name == "write" && access.args.empty())
        t.access = Access::Write;
      else if (access.name == "read_write" && access.args.empty())
        t.access = Access::ReadWrite;
      else
        return type_error("unknown access mode `" + text_of(access) + "`", access);
    }
    return t;
  }
  // Structures are searched before aliases. structure points at the module's own entry, so it
  // stays valid only while that module and its vector are unchanged.
  for (const StructDecl& s : module.structs) {
    if (s.name != n) continue;
    if (auto a = arity(0); !a) return std::unexpected(a.error());
    t.kind = TypeKind::Struct;
    t.structure = &s;
    return t;
  }
  for (const AliasDecl& a : module.aliases) {
    if (a.name != n) continue;
    if (auto count = arity(0); !count) return std::unexpected(count.error());
    // Follows the alias with one more level of depth; the alias's own name is not kept in the
    // result.
    return resolve_at(module, a.target, depth + 1);
  }
  return type_error("unknown type `" + std::string(n) + "`", e);
}

}  // namespace

std::expected<Type, ParseError> resolve(const Module& module, const TypeExpr& expr) {
  return resolve_at(module, expr, 0);
}

bool is_texel_format(std::string_view name) {
  return std::find(kTexelFormats.begin(), kTexelFormats.end(), name) != kTexelFormats.end();
}

// Renders a struct's name as `Some("Name")` and everything else as `None`.
std::string debug_name(const Type& type) {
  if (type.kind == TypeKind::Struct) return "Some(\"" + std::string(type.structure->name) + "\")";
  return "None";
}

// Renders a resolved type as fixed text, e.g. `vec3<f32>` as `Vector { size: 3, scalar: f32 }`.
// Array and pointer bases use their expression text, and struct members use their raw type text.
std::string debug_structure(const Type& type) {
  const std::string scalar(scalar_text(type.scalar));
  switch (type.kind) {
    case TypeKind::Scalar: return "Scalar(" + scalar + ")";
    case TypeKind::Vector: return "Vector { size: " + std::to_string(type.size) + ", scalar: " + scalar + " }";
    case TypeKind::Matrix:
      return "Matrix { columns: " + std::to_string(type.size) + ", rows: " + std::to_string(type.rows) +
             ", scalar: " + scalar + " }";
    case TypeKind::Array: return "Array { base: " + text_of(*type.element) + " }";
    case TypeKind::Atomic: return "Atomic(" + scalar + ")";
    case TypeKind::Pointer: return "Pointer { base: " + text_of(*type.element) + " }";
    case TypeKind::Struct: {
      std::string out = "Struct { members: [";
      for (std::size_t i = 0; i < type.structure->members.size(); ++i) {
        if (i) out += ", ";
        out += std::string(type.structure->members[i].name) + ": " + std::string(type.structure->members[i].type_text);
      }
      return out + "] }";
    }
    case TypeKind::SampledTexture:
    case TypeKind::DepthTexture:
    case TypeKind::StorageTexture: {
      std::string out = "Image { dim: " + std::string(dim_text(type.dim)) +
                        ", arrayed: " + (type.arrayed ? "true" : "false") + ", class: ";
      if (type.kind == TypeKind::SampledTexture)
        out += "Sampled { kind: " + scalar + ", multi: " + (type.multisampled ? "true" : "false") + " }";
      else if (type.kind == TypeKind::DepthTexture)
        out += std::string("Depth { multi: ") + (type.multisampled ? "true" : "false") + " }";
      else
        out += "Storage { format: " + format_name(type.format) + " }";
      return out + " }";
    }
    case TypeKind::ExternalTexture: return "Image { class: External }";
    case TypeKind::Sampler: return std::string("Sampler { comparison: ") + (type.comparison ? "true" : "false") + " }";
  }
  return "?";
}

// Capitalises the first letter and the first letter after the first run of digits, then stops. So
// `rgba8unorm` becomes `Rgba8Unorm` and `rg11b10ufloat` becomes `Rg11B10ufloat`.
std::string format_name(std::string_view texel_format) {
  std::string out(texel_format);
  bool after_digits = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool digit = is_digit(static_cast<unsigned char>(out[i]));
    if (i == 0 || (after_digits && !digit)) {
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
      if (i > 0) break;
    }
    after_digits = digit;
  }
  return out;
}

// Prints the error's line with a caret under the column. For source `ab\ncdef` with offset 5, the
// header reads wgsl:2:3, the line is `cdef`, and two spaces pad the caret.
std::string format_error(std::string_view source, const ParseError& error) {
  // Offsets past the end are clamped, so an error at end of file points just after the last
  // character.
  const std::size_t at = std::min(error.offset, source.size());
  const std::size_t line_begin = at == 0 ? 0 : source.rfind('\n', at - 1) + 1;  // npos + 1 == 0
  std::size_t line_end = source.find('\n', at);
  if (line_end == std::string_view::npos) line_end = source.size();
  std::string_view line = source.substr(line_begin, line_end - line_begin);
  // A Windows line ending is trimmed from the printed line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t line_number = static_cast<std::size_t>(std::count(source.begin(), source.begin() + at, '\n')) + 1;
  std::size_t column = 1;
  std::string caret_pad;
  for (std::size_t i = line_begin; i < at; ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    // UTF-8 continuation bytes are not counted, so the column counts characters. Tabs are copied
    // into the padding so the caret lines up under tabbed text.
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte of the same character
    ++column;
    caret_pad += c == '\t' ? '\t' : ' ';
  }
  const std::string number = std::to_string(line_number);
  const std::string gutter(number.size(), ' ');
  std::string out = "error: " + error.message + "\n";
  out += gutter + "--> wgsl:" + number + ":" + std::to_string(column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + std::string(line) + "\n";
  out += gutter + " | " + caret_pad + "^\n";
  return out;
}

}  // namespace app::render::wgsl
