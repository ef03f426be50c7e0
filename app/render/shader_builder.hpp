// app/render/shader_builder.hpp
// The include table that every shader load goes through: the texts of the files under
// data/shaders/include, keyed by bare file name, and the expansion of `#include "name"`
// directives in a shader's source. A builder is made for one set-up or one shader reload and
// never changes afterwards; include edits take effect with the next builder. Main thread only.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace app::render::shader_builder {

// The folder of the shared shader files, relative to the working directory.
inline constexpr std::string_view kIncludeFolder = "data/shaders/include";

// One include directive found in a source: the matched characters and the name between the
// first and the last double quote of the line.
struct IncludeMatch {
  std::size_t begin = 0;  // offset of '#'
  std::size_t end = 0;    // one past the closing double quote
  std::string_view name;
};

// The first directive at or after `from`: the text `#include "`, then the longest run of
// characters other than a line feed that ends in a double quote. None when there is none.
std::optional<IncludeMatch> find_include(std::string_view source, std::size_t from);

class ShaderBuilder {
 public:
  // Reads every file of data/shaders/include and its sub-folders. A folder or file that cannot
  // be read, or a file that is not UTF-8, is fatal with the path named.
  static ShaderBuilder create();
  // The same from another folder; the error names the path that failed.
  static std::expected<ShaderBuilder, std::string> from_folder(const std::filesystem::path& folder);

  explicit ShaderBuilder(std::unordered_map<std::string, std::string> includes) : includes_(std::move(includes)) {}

  // The source with every directive replaced by a line feed, a blank, the include's expanded
  // text, a blank and a line feed. Includes nest: an include's own directives are expanded the
  // same way. Each file is inserted once per shader: a directive naming a file already inserted
  // (or one still being expanded, which is a cycle) is replaced by the line feeds and blanks
  // alone. A name missing from the table is an error: "no entry found for key" and the name,
  // with the chain of includes that led to it.
  std::expected<std::string, std::string> resolve_includes(std::string_view source) const;

  const std::unordered_map<std::string, std::string>& includes() const { return includes_; }

 private:
  // Appends `source` expanded to `out`; `seen` holds every name inserted so far, `chain` the
  // includes being expanded (outermost first), for error messages.
  std::expected<void, std::string> expand(std::string_view source, std::string& out,
                                          std::vector<std::string_view>& seen,
                                          std::vector<std::string_view>& chain) const;

  std::unordered_map<std::string, std::string> includes_;  // bare file name → whole text
};

}  // namespace app::render::shader_builder
