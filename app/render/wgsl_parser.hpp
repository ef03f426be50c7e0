// app/render/wgsl_parser.hpp
// The module-scope syntax of WGSL that shader reflection needs: global `var` declarations with
// their attributes, address spaces, access modes and types, type aliases and structures.
// Function bodies, constants and directives are checked only for balanced brackets and skipped;
// the GPU library's compiler checks them when the module is created. Plain functions without
// state; the parsed module refers into the source text, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::render::wgsl {

enum class AddressSpace : std::uint8_t { Handle, Function, Private, Workgroup, Uniform, Storage, PushConstant };
enum class Access : std::uint8_t { Read, Write, ReadWrite };

// A type as written: a name with its template arguments (an array's element count is skipped).
struct TypeExpr {
  std::string_view name;
  std::size_t offset = 0;  // byte offset of the name in the source
  std::vector<TypeExpr> args;
};

// A module-scope `var`.
struct GlobalVar {
  std::string_view name;
  std::size_t offset = 0;
  std::optional<std::uint32_t> group;         // @group(N)
  std::optional<std::uint32_t> binding;       // @binding(N)
  AddressSpace space = AddressSpace::Handle;  // no `<...>`: handle (textures and samplers)
  std::optional<Access> access;               // as written, if written
  std::optional<TypeExpr> type;               // none when only an initializer gives it
};

struct StructMember {
  std::string_view name;
  std::string_view type_text;  // the member's type as written
};
struct StructDecl {
  std::string_view name;
  std::vector<StructMember> members;
};
struct AliasDecl {
  std::string_view name;
  TypeExpr target;
};

struct Module {
  std::vector<GlobalVar> vars;  // in declaration order
  std::vector<StructDecl> structs;
  std::vector<AliasDecl> aliases;
};

struct ParseError {
  std::string message;
  std::size_t offset = 0;  // byte offset in the source where the fault lies
};

std::expected<Module, ParseError> parse(std::string_view source);

// ---- Types ------------------------------------------------------------------------------

enum class Scalar : std::uint8_t { Bool, I32, U32, F32, F16 };
enum class TypeKind : std::uint8_t {
  Scalar,
  Vector,
  Matrix,
  Array,
  Atomic,
  Pointer,
  Struct,
  SampledTexture,
  DepthTexture,
  StorageTexture,
  ExternalTexture,
  Sampler,
};
enum class Dim : std::uint8_t { D1, D2, D3, Cube };

// A type with aliases seen through.
struct Type {
  TypeKind kind = TypeKind::Scalar;
  Scalar scalar = Scalar::F32;  // scalars, vectors, matrices, atomics, sampled textures
  std::uint8_t size = 0;        // vector size; matrix columns
  std::uint8_t rows = 0;        // matrix rows
  Dim dim = Dim::D2;            // textures
  bool arrayed = false;
  bool multisampled = false;
  bool comparison = false;                // sampler_comparison
  std::string_view format;                // storage textures: the texel format as written
  Access access = Access::Read;           // storage textures
  const StructDecl* structure = nullptr;  // structures
  const TypeExpr* element = nullptr;      // arrays, atomics and pointers: the inner type as written
};

// Sees `expr` through aliases and names what it is. An unknown name, a wrong argument count or
// an unknown texel format or access mode is a parse error at the name.
std::expected<Type, ParseError> resolve(const Module& module, const TypeExpr& expr);

// The texel formats that storage textures may name.
bool is_texel_format(std::string_view name);

// A type in the debugging forms of an invalid-type report: its name ("Some(\"Particle\")" for
// a structure, "None" otherwise) and its structure.
std::string debug_name(const Type& type);
std::string debug_structure(const Type& type);

// The texel format's name in the report's spelling, "rg32float" → "Rg32Float".
std::string format_name(std::string_view texel_format);

// The report of a parse error: the message, the place as line and column (both from 1, columns
// in characters), the source line and a caret under the column.
std::string format_error(std::string_view source, const ParseError& error);

}  // namespace app::render::wgsl
