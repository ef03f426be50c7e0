#include "libvirid/params.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/files.hpp"
#include "libvirid/params/branch_type_picker.hpp"

namespace libvirid::params {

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
  struct Name {
    std::string_view what;
    std::string_view folder;
    const std::string& path;
  };
  const Name names[] = {
      {"the model path `geometry.path`", "model", params.geometry.path},
      {"the texture name `textures.young_bark`", "texture", params.textures.young_bark},
      {"the texture name `textures.old_bark`", "texture", params.textures.old_bark},
      {"the texture name `textures.stem`", "texture", params.textures.stem},
      {"the texture name `textures.leaf`", "texture", params.textures.leaf},
  };
  for (const Name& n : names)
    if (auto inside = base::check_data_path(n.path, n.folder); !inside)
      return std::unexpected(fmt::format("{} \"{}\" {}", n.what, n.path, inside.error()));
  // The growth step divides by these: a zero, negative or non-finite value would turn every
  // stem's girth or a plant's latent-bud chance into NaN or infinity.
  const struct {
    std::string_view name;
    float value;
  } divisors[] = {
      {"growth_habit.radius_exponent", params.growth_habit.radius_exponent},
      {"growth_habit.latent_branch_mult", params.growth_habit.latent_branch_mult},
  };
  for (const auto& d : divisors)
    if (!(d.value > 0.0f) || !std::isfinite(d.value))
      return std::unexpected(fmt::format("`{}` is {}, but it must be a positive number", d.name, d.value));
  const std::size_t count = params.branch_types.size();
  for (std::size_t t = 0; t < count; ++t) {
    if (auto ok = check_targets(params.branch_types[t].next, t, "next", count); !ok) return ok;
    if (auto ok = check_targets(params.branch_types[t].branch, t, "branch", count); !ok) return ok;
  }
  // Every weight compiles now, so a bad text is refused with the file instead of stopping a game.
  if (auto picker = branch_type_picker::BranchTypePicker::build(params.branch_types); !picker)
    return std::unexpected(picker.error());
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
