// base/notation.hpp
// The record notation of the program's text data files (species, moss, shapes, strings,
// particles, scenes, settings, the entity rows of a save): a reader that fills declared types
// and a writer that prints them. Types declare their fields once in base/reflect.hpp; the same
// declarations serve the stored-record codec. Pure functions over text, callable from any thread.
//
// Readable and writable types: bool, the integer types, float, double, char32_t (a character),
// std::string, std::vector<std::byte> (a byte string), std::optional, std::vector (a list),
// std::array, std::pair and std::tuple (tuples), std::map-like types with insert_or_assign
// (maps), records, enumerations and variants declared through base/reflect.hpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace base::notation {

// The file extension of data files in the record notation.
inline constexpr std::string_view kFileExtension = ".ron";

// Extensions a file switches on with `#![enable(...)]`, or the program for every file it reads.
struct Extensions {
  bool unwrap_newtypes = false;          // a one-value wrapper record may be written as its value
  bool implicit_some = false;            // an optional value may be written without `Some(...)`
  bool unwrap_variant_newtypes = false;  // a variant holding one record may hold its fields directly
  bool explicit_struct_names = false;    // every record must carry its type name
};

// Whether text other than whitespace and comments may follow the value.
enum class TrailingText { Refuse, Allow };

struct ReadSettings {
  Extensions extensions{};
  // Names (of fields, variants, records) start with a character of Unicode's XID_Start or "_"
  // and go on with XID_Continue characters, instead of letters, digits and "_".
  bool xid_identifiers = false;
  // Records, lists, tuples, maps and variant payloads each open a level, and so do the
  // elements, field values and map entries inside them; text nested deeper is refused.
  std::size_t nesting_limit = 128;
  TrailingText trailing_text = TrailingText::Refuse;
};

enum class ErrorCode {
  InvalidUtf8,
  UnclosedComment,     // a `/*` without its `*/`
  StraySlash,          // a `/` that starts no comment
  BadAttribute,        // a malformed `#![enable(...)]`
  UnknownExtension,
  WrongRecordName,     // a record carries another type name than the one expected
  MissingRecordName,   // with explicit_struct_names, a record without its name
  ExpectedRecord,      // no `(` where a record starts
  ExpectedOpening,     // no `(` after a variant or `Some`, no `[` or `{` where a list or map starts
  ExpectedFieldName,
  QuotedFieldName,
  ExpectedColon,
  ExpectedComma,       // neither a comma nor the closing bracket after an element or field
  DuplicateField,
  UnknownField,        // a field of another name in a record that allows no others
  MissingField,
  WrongKind,           // a value of the wrong kind for its place
  IntegerOutOfRange,
  InvalidDigit,        // a digit invalid for the literal's base
  BadNumber,           // a malformed number or an unknown suffix
  WrongSuffix,         // a suffix that does not name the place's type
  BadString,           // an unterminated string or character literal
  BadEscape,
  UnknownVariant,
  TupleLength,
  InvalidValue,        // a well-formed value that its type refuses (a Form's own check)
  NestingLimit,
  TrailingCharacters,
  InvalidValue,        // a well-formed value that its field's check refuses
};

// A reading failure: its kind, a message that names what is involved (field, record, expected
// and found names, the valid variants) and the line and column, both from 1, at which reading
// stopped. Columns count characters, not bytes.
struct Error {
  ErrorCode code{};
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line <line>, column <column>".
  std::string to_string() const;
};

// A type with a form of its own (a matrix, an id with rules of its own) specializes Form<T>:
//   static bool read(detail::Parser& ps, T& v);   // false after ps.fail(...)
//   static void write(detail::Writer& w, const T& v);
template <typename T>
struct Form;

// Reads one value of type T from the whole text.
template <typename T>
std::expected<T, Error> read(std::string_view text, const ReadSettings& settings = {});

struct WriteSettings {
  // Pretty: records, lists and maps open a line per entry, each entry followed by a comma;
  // tuples stay on one line with ", " between members; ": " after names and keys.
  // Compact: everything on one line, no spaces, no comma after the last entry.
  bool pretty = true;
  std::string_view new_line = "\n";
  std::string_view indent = "    ";
  bool struct_names = false;  // write the type name before each record
};

// Writes a value: floats as the shortest decimal that reads back to the same value, in plain
// positional notation; strings quoted with escapes; numbers without suffixes.
template <typename T>
std::string write(const T& value, const WriteSettings& settings = {});

// Appends the written value to `out`.
template <typename T>
void write_to(std::string& out, const T& value, const WriteSettings& settings = {});

}  // namespace base::notation

#include "base/notation_internal.hpp"
