#include "libvirid/params.hpp"

#include <fmt/format.h>

namespace libvirid::params {

std::expected<void, std::string> check_data_path(std::string_view path, std::string_view what) {
  if (path.find('\\') != std::string_view::npos)
    return std::unexpected(fmt::format("{} \"{}\" holds a backslash", what, path));
  if (path.starts_with('/')) return std::unexpected(fmt::format("{} \"{}\" is an absolute path", what, path));
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..")
      return std::unexpected(fmt::format("{} \"{}\" leaves its data folder through \"..\"", what, path));
    start = end + 1;
  }
  return {};
}

namespace {

std::expected<void, std::string> check_targets(const std::vector<BranchProbability>& list, std::size_t type,
                                               std::string_view list_name, std::size_t type_count) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto* target = std::get_if<branch_target::Branch>(&list[i].index);
    if (target && target->index >= type_count)
      return std::unexpected(fmt::format(
          "branch type {} has a `{}` entry {} that names branch type {}, but the species has {} branch type{}", type,
          list_name, i, target->index, type_count, type_count == 1 ? "" : "s"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate(const Params& params) {
  const std::pair<std::string_view, const std::string*> paths[] = {
      {"the model path `geometry.path`", &params.geometry.path},
      {"the texture name `textures.young_bark`", &params.textures.young_bark},
      {"the texture name `textures.old_bark`", &params.textures.old_bark},
      {"the texture name `textures.stem`", &params.textures.stem},
      {"the texture name `textures.leaf`", &params.textures.leaf},
  };
  for (const auto& [what, path] : paths)
    if (auto ok = check_data_path(*path, what); !ok) return ok;
  const std::size_t count = params.branch_types.size();
  for (std::size_t t = 0; t < count; ++t) {
    if (auto ok = check_targets(params.branch_types[t].next, t, "next", count); !ok) return ok;
    if (auto ok = check_targets(params.branch_types[t].branch, t, "branch", count); !ok) return ok;
  }
  return {};
}

std::string ParamsReadError::to_string() const {
  switch (kind) {
    case Kind::Io: return "Io(" + message + ")";
    case Kind::Parser: return "Parser(" + parser.to_string() + ")";
    case Kind::Invalid: return "Invalid(" + message + ")";
  }
  return message;
}

}  // namespace libvirid::params
