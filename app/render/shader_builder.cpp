/*
 * Builds the shader include table by walking a folder and storing each file's text under its bare
 * file name. It then splices those texts into shader sources in place of include directives.
 * find_include locates one directive at a time. expand copies the text between directives and
 * recurses into each include on its first use. A seen list and a chain of open includes, owned by
 * resolve_includes for one shader, are passed through every level.
 */
#include "app/render/shader_builder.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/files.hpp"
#include "base/unicode.hpp"

namespace app::render::shader_builder {

std::optional<IncludeMatch> find_include(std::string_view source, std::size_t from) {
  static constexpr std::string_view kDirective = "#include \"";
  for (std::size_t at = source.find(kDirective, from); at != std::string_view::npos;
       at = source.find(kDirective, at + 1)) {
    // open is the directive's own double quote: for `#include "a.wgsl"` with a line feed at 17,
    // open is 9, close is 16 and the name is the six characters from 10.
    const std::size_t open = at + kDirective.size() - 1;
    std::size_t line_end = source.find('\n', open + 1);
    if (line_end == std::string_view::npos) line_end = source.size();
    // The last double quote of the line closes the name (`.*` is greedy and stops only at a
    // line feed; a carriage return is an ordinary character here).
    const std::size_t close = source.rfind('"', line_end - 1);
    // rfind reaches back at worst to the opening quote, so close equals open only when the line
    // has no second quote; that occurrence is skipped and the search resumes one character on.
    if (close > open) return IncludeMatch{at, close + 1, source.substr(open + 1, close - open - 1)};
  }
  return std::nullopt;
}

ShaderBuilder ShaderBuilder::create() {
  auto builder = from_folder(std::filesystem::path(kIncludeFolder));
  if (!builder) base::fatal_unexpected(builder.error());
  return std::move(*builder);
}

std::expected<ShaderBuilder, std::string> ShaderBuilder::from_folder(const std::filesystem::path& folder) {
  std::unordered_map<std::string, std::string> includes;
  std::string failure;
  auto walked = base::visit_dirs(folder, [&](const std::filesystem::path& file) {
    // After the first failure the rest of the walk is ignored, so the first bad path is the one
    // reported; an error of the walk itself still takes precedence below.
    if (!failure.empty()) return;
    std::string name = file.filename().string();
    if (base::unicode::invalid_utf8_offset(name)) {
      failure = file.string() + ": the file name is not valid UTF-8";
      return;
    }
    auto text = base::read_text_file(file);
    if (!text) {
      failure = file.string() + ": " + text.error();
      return;
    }
    // Sub-folders are no name spaces: a later file of the same name replaces the earlier one.
    includes.insert_or_assign(std::move(name), std::move(*text));
  });
  if (!walked) return std::unexpected(walked.error().to_string());
  if (!failure.empty()) return std::unexpected(failure);
  return ShaderBuilder(std::move(includes));
}

std::expected<std::string, std::string> ShaderBuilder::resolve_includes(std::string_view source) const {
  std::string out;
  out.reserve(source.size());
  std::vector<std::string_view> seen;
  std::vector<std::string_view> chain;
  auto expanded = expand(source, out, seen, chain);
  if (!expanded) return std::unexpected(std::move(expanded.error()));
  return out;
}

std::expected<void, std::string> ShaderBuilder::expand(std::string_view source, std::string& out,
                                                       std::vector<std::string_view>& seen,
                                                       std::vector<std::string_view>& chain) const {
  std::size_t done = 0;
  for (auto match = find_include(source, 0); match; match = find_include(source, match->end)) {
    const auto include = includes_.find(std::string(match->name));
    if (include == includes_.end()) {
      std::string message = "no entry found for key \"" + std::string(match->name) + "\"";
      // The chain is read from its end, so the innermost includer comes first: a shader including
      // a, which includes a missing x, gets ` (included from "a")`.
      for (auto from = chain.rbegin(); from != chain.rend(); ++from) message += " (included from \"" + std::string(*from) + "\")";
      return std::unexpected(std::move(message));
    }
    out.append(source.substr(done, match->begin - done));
    out += "\n ";
    // The key lives in the table, so its view outlives this call.
    const std::string_view name = include->first;
    if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
      // Marking the name before recursing stops cycles: a file that reaches itself again finds its
      // name in seen and contributes only the padding.
      seen.push_back(name);
      chain.push_back(name);
      auto inner = expand(include->second, out, seen, chain);
      chain.pop_back();
      if (!inner) return inner;
    }
    out += " \n";
    done = match->end;
  }
  out.append(source.substr(done));
  return {};
}

}  // namespace app::render::shader_builder
