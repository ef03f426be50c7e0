#include "libvirid/params.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/float_fields.hpp"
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

// The fields validate() lets be +inf or -inf (never NaN).
bool may_be_infinite(std::string_view path) {
  constexpr std::array<std::string_view, 2> fields = {
      "metabolism.rhizome_sugar_redistribution",
      "metabolism.rhizome_shoot_suppression_falloff",
  };
  return std::find(fields.begin(), fields.end(), path) != fields.end();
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
  // Sizes the step turns into cells to visit and organs to make: past these a single value
  // makes a day take minutes or exhaust memory.
  const GrowthHabit& gh = params.growth_habit;
  const struct {
    std::string_view name;
    float value;
    float max;
  } sizes[] = {
      {"leaf_size", params.leaf_size, kMaxOrganSize},
      {"growth_habit.leaf_alignment.petiole_length", gh.leaf_alignment.petiole_length, kMaxOrganSize},
      {"growth_habit.flower_alignment.petiole_length", gh.flower_alignment.petiole_length, kMaxOrganSize},
      {"growth_habit.rhizome_radius", gh.rhizome_radius, kMaxRhizomeRadius},
      {"growth_habit.rhizome_overlap_ratio", gh.rhizome_overlap_ratio, kMaxRhizomeOverlapRatio},
      // A new segment's girth: the pipe model thickens stems from it.
      {"growth_habit.radius_initial", gh.radius_initial, kMaxOrganSize},
  };
  for (const auto& s : sizes)
    if (!(s.value >= 0.0f && s.value <= s.max))
      return std::unexpected(fmt::format("`{}` is {}, but it must be between 0 and {}", s.name, s.value, s.max));
  // Subtracted from a leaf's health each day: a negative penalty would heal it past 1 without end.
  // Any penalty of 0 or more is sound (the health stops at 0 and the leaf falls).
  const struct {
    std::string_view name;
    float value;
  } penalties[] = {
      {"environment.leaf_maximum_light_penalty", params.environment.leaf_maximum_light_penalty},
      {"environment.leaf_minimum_light_penalty", params.environment.leaf_minimum_light_penalty},
  };
  for (const auto& p : penalties)
    if (!(p.value >= 0.0f) || !std::isfinite(p.value))
      return std::unexpected(fmt::format("`{}` is {}, but it must be a finite number of at least 0", p.name, p.value));
  const struct {
    std::string_view name;
    std::uint64_t value;
  } counts[] = {
      {"growth_habit.leaf_alignment.count_per_node", gh.leaf_alignment.count_per_node},
      {"growth_habit.flower_alignment.count_per_node", gh.flower_alignment.count_per_node},
  };
  for (const auto& c : counts)
    if (c.value > kMaxCountPerNode)
      return std::unexpected(fmt::format("`{}` is {}, but it must be at most {}", c.name, c.value, kMaxCountPerNode));
  const std::size_t count = params.branch_types.size();
  for (std::size_t t = 0; t < count; ++t) {
    const BranchType& bt = params.branch_types[t];
    const struct {
      std::string_view name;
      float value;
      float max;
    } ranges[] = {
        {"internode_length", bt.internode_length, kMaxOrganSize},
        // A bud's apical value eases toward the priority (a fifth of the way a segment): it stays
        // between 0 and the largest priority, and the bud's growth rate stays at least 0.
        {"priority", bt.priority, kMaxPriority},
        // The fraction of the way a thickening stem's rest orientation turns toward its bent one.
        {"compilance", bt.compilance, 1.0f},
    };
    for (const auto& r : ranges)
      if (!(r.value >= 0.0f && r.value <= r.max))
        return std::unexpected(fmt::format("branch type {} has the `{}` {}, but it must be between 0 and {}", t,
                                           r.name, r.value, r.max));
  }
  // Every other number feeds the growth step as it is (random directions, weights, angles,
  // sugar sums): NaN or an infinity there ends a garden day. Only the two sugar-sharing values
  // may be infinite, as species files write them.
  std::string bad;
  double bad_value = 0.0;
  base::float_fields::visit(params, [&](const std::string& path, double value) {
    if (std::isfinite(value)) return false;
    if (!std::isnan(value) && may_be_infinite(path)) return false;
    bad = path;
    bad_value = value;
    return true;
  });
  if (!bad.empty())
    return std::unexpected(fmt::format("`{}` is {}, but it must be a finite number", bad, bad_value));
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
