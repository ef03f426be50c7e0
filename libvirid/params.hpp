// libvirid/params.hpp
// The parameters of a plant species: its name, leaf size, growth settings, textures, model file
// and branch types. Plain values, read from the species files and stored with every save; each
// record declares its fields once for the record notation and the stored-record encoding.
// The game thread owns the species table; the plant worker works on its own copies.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/notation.hpp"
#include "base/reflect.hpp"
#include "base/slot_store.hpp"

namespace libvirid::params {

using base::reflect::field;

struct Metabolism {
  std::uint32_t stem_max_age = 0;
  std::uint32_t leaf_max_age = 0;
  std::uint32_t flower_max_age = 0;
  float equalize_sugar = 0;
  float auxin_falloff = 0;
  float growth_speed = 0;
  float rhizome_sugar_redistribution = 0;
  float rhizome_shoot_suppression_falloff = 0;
  float water_uptake_midpoint = 0;
  float evaporation = 0;
  float min_light_per_branch = 0;

  static constexpr std::string_view record_name = "Metabolism";
  static constexpr auto fields() {
    return std::tuple{
        field("stem_max_age", &Metabolism::stem_max_age),
        field("leaf_max_age", &Metabolism::leaf_max_age),
        field("flower_max_age", &Metabolism::flower_max_age),
        field("equalize_sugar", &Metabolism::equalize_sugar),
        field("auxin_falloff", &Metabolism::auxin_falloff),
        field("growth_speed", &Metabolism::growth_speed),
        field("rhizome_sugar_redistribution", &Metabolism::rhizome_sugar_redistribution),
        field("rhizome_shoot_suppression_falloff", &Metabolism::rhizome_shoot_suppression_falloff),
        field("water_uptake_midpoint", &Metabolism::water_uptake_midpoint),
        field("evaporation", &Metabolism::evaporation),
        field("min_light_per_branch", &Metabolism::min_light_per_branch),
    };
  }
  bool operator==(const Metabolism&) const = default;
};

struct Environment {
  float leaf_maximum_light = 0;
  float leaf_minimum_light = 0;
  float leaf_maximum_light_penalty = 0;
  float leaf_minimum_light_penalty = 0;
  float roots_max_water_saturation = 0;
  bool climbing = false;

  static constexpr std::string_view record_name = "Environment";
  static constexpr auto fields() {
    return std::tuple{
        field("leaf_maximum_light", &Environment::leaf_maximum_light),
        field("leaf_minimum_light", &Environment::leaf_minimum_light),
        field("leaf_maximum_light_penalty", &Environment::leaf_maximum_light_penalty),
        field("leaf_minimum_light_penalty", &Environment::leaf_minimum_light_penalty),
        field("roots_max_water_saturation", &Environment::roots_max_water_saturation),
        field("climbing", &Environment::climbing),
    };
  }
  bool operator==(const Environment&) const = default;
};

// Placement of the leaves (or flowers) at a node.
struct LeafAlignment {
  float petiole_slope = 0;
  float leaf_slope = 0;
  float stem_petiole_angle = 0;  // degrees
  float leaf_normal_stem_weight = 0;
  float horizontal_order = 0;
  float petiole_length = 0;
  float randomize_petiole_direction = 0;
  float randomize_leaf_normal = 0;
  std::uint64_t count_per_node = 0;  // spread evenly around the stem; 0 places none

  static constexpr std::string_view record_name = "LeafAlignment";
  static constexpr auto fields() {
    return std::tuple{
        field("petiole_slope", &LeafAlignment::petiole_slope),
        field("leaf_slope", &LeafAlignment::leaf_slope),
        field("stem_petiole_angle", &LeafAlignment::stem_petiole_angle),
        field("leaf_normal_stem_weight", &LeafAlignment::leaf_normal_stem_weight),
        field("horizontal_order", &LeafAlignment::horizontal_order),
        field("petiole_length", &LeafAlignment::petiole_length),
        field("randomize_petiole_direction", &LeafAlignment::randomize_petiole_direction),
        field("randomize_leaf_normal", &LeafAlignment::randomize_leaf_normal),
        field("count_per_node", &LeafAlignment::count_per_node),
    };
  }
  bool operator==(const LeafAlignment&) const = default;
};

struct GrowthHabit {
  float leaf_weight = 0;
  float leaf_wind_multiplier = 0;
  float stem_density = 0;
  float internode_angle = 0;
  float radius_initial = 0;
  float radius_exponent = 0;
  LeafAlignment leaf_alignment;
  LeafAlignment flower_alignment;
  float height_limit_start = 0;
  float height_limit_end = 0;
  float latent_branch_mult = 0;
  float rhizome_latent_branch_mult = 0;
  float max_branches_per_leaf = 0;
  float rhizome_priority = 0;
  float rhizome_clone_chance = 0;
  float rhizome_branching_chance = 0;
  float rhizome_branching_direction_random = 0;
  float rhizome_direction_random = 0;
  float rhizome_clone_direction_random = 0;
  float rhizome_radius = 0;
  float rhizome_overlap_ratio = 0;
  float root_priority = 0;
  float root_branching_chance = 0;

  static constexpr std::string_view record_name = "GrowthHabit";
  static constexpr auto fields() {
    return std::tuple{
        field("leaf_weight", &GrowthHabit::leaf_weight),
        field("leaf_wind_multiplier", &GrowthHabit::leaf_wind_multiplier),
        field("stem_density", &GrowthHabit::stem_density),
        field("internode_angle", &GrowthHabit::internode_angle),
        field("radius_initial", &GrowthHabit::radius_initial),
        field("radius_exponent", &GrowthHabit::radius_exponent),
        field("leaf_alignment", &GrowthHabit::leaf_alignment),
        field("flower_alignment", &GrowthHabit::flower_alignment),
        field("height_limit_start", &GrowthHabit::height_limit_start),
        field("height_limit_end", &GrowthHabit::height_limit_end),
        field("latent_branch_mult", &GrowthHabit::latent_branch_mult),
        field("rhizome_latent_branch_mult", &GrowthHabit::rhizome_latent_branch_mult),
        field("max_branches_per_leaf", &GrowthHabit::max_branches_per_leaf),
        field("rhizome_priority", &GrowthHabit::rhizome_priority),
        field("rhizome_clone_chance", &GrowthHabit::rhizome_clone_chance),
        field("rhizome_branching_chance", &GrowthHabit::rhizome_branching_chance),
        field("rhizome_branching_direction_random", &GrowthHabit::rhizome_branching_direction_random),
        field("rhizome_direction_random", &GrowthHabit::rhizome_direction_random),
        field("rhizome_clone_direction_random", &GrowthHabit::rhizome_clone_direction_random),
        field("rhizome_radius", &GrowthHabit::rhizome_radius),
        field("rhizome_overlap_ratio", &GrowthHabit::rhizome_overlap_ratio),
        field("root_priority", &GrowthHabit::root_priority),
        field("root_branching_chance", &GrowthHabit::root_branching_chance),
    };
  }
  bool operator==(const GrowthHabit&) const = default;
};

// The targets of a branch transition, the alternatives of BranchTypeIndex.
namespace branch_target {

// The branch type at this position of the same species' `branch_types`.
struct Branch {
  std::uint64_t index = 0;
  static constexpr std::string_view record_name = "Branch";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{field("0", &Branch::index)}; }
  bool operator==(const Branch&) const = default;
};

// The transition starts no shoot.
struct Abort {
  static constexpr std::string_view record_name = "Abort";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const Abort&) const = default;
};

// Flowers grow in place of a shoot.
struct Flower {
  static constexpr std::string_view record_name = "Flower";
  static constexpr auto record_kind = base::reflect::Kind::Unit;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const Flower&) const = default;
};

}  // namespace branch_target

// `Branch(n)`, `Abort` or `Flower`.
using BranchTypeIndex = std::variant<branch_target::Branch, branch_target::Abort, branch_target::Flower>;

// One weighted transition; `p` is an arithmetic expression whose value is the relative weight.
struct BranchProbability {
  BranchTypeIndex index;
  std::string p;

  static constexpr std::string_view record_name = "BranchProbability";
  static constexpr auto fields() {
    return std::tuple{field("index", &BranchProbability::index), field("p", &BranchProbability::p)};
  }
  bool operator==(const BranchProbability&) const = default;
};

// Weights of the influences on the growth direction.
struct DirectionWeights {
  float light = 0;
  float gravity = 0;
  float random = 0;
  float bud = 0;
  float vertical = 0;
  float walls = 0;

  static constexpr std::string_view record_name = "DirectionWeights";
  static constexpr auto fields() {
    return std::tuple{field("light", &DirectionWeights::light),   field("gravity", &DirectionWeights::gravity),
                      field("random", &DirectionWeights::random), field("bud", &DirectionWeights::bud),
                      field("vertical", &DirectionWeights::vertical), field("walls", &DirectionWeights::walls)};
  }
  bool operator==(const DirectionWeights&) const = default;
};

// One kind of shoot of a species.
struct BranchType {
  float axial_bud_angle = 0;  // degrees between a shoot and its side buds
  float stiffness = 0;
  float compilance = 0;        // the stored name is spelt so
  float break_coefficent = 0;  // the stored name is spelt so
  bool spawn_leaves = false;
  float internode_length = 0;
  float priority = 0;
  DirectionWeights direction;
  std::vector<BranchProbability> next;    // how a shoot continues at its tip
  std::vector<BranchProbability> branch;  // what grows from its side buds

  static constexpr std::string_view record_name = "BranchType";
  static constexpr auto fields() {
    return std::tuple{
        field("axial_bud_angle", &BranchType::axial_bud_angle),
        field("stiffness", &BranchType::stiffness),
        field("compilance", &BranchType::compilance),
        field("break_coefficent", &BranchType::break_coefficent),
        field("spawn_leaves", &BranchType::spawn_leaves),
        field("internode_length", &BranchType::internode_length),
        field("priority", &BranchType::priority),
        field("direction", &BranchType::direction),
        field("next", &BranchType::next),
        field("branch", &BranchType::branch),
    };
  }
  bool operator==(const BranchType&) const = default;
};

// Base names of the species' texture sets, and the roughness of its leaves.
struct Textures {
  std::string young_bark;
  std::string old_bark;
  std::string stem;
  std::string leaf;
  float leaf_roughness = 0;

  static constexpr std::string_view record_name = "Textures";
  static constexpr auto fields() {
    return std::tuple{field("young_bark", &Textures::young_bark), field("old_bark", &Textures::old_bark),
                      field("stem", &Textures::stem), field("leaf", &Textures::leaf),
                      field("leaf_roughness", &Textures::leaf_roughness)};
  }
  bool operator==(const Textures&) const = default;
};

// The species' model file, relative to data/models.
struct Geometry {
  std::string path;

  static constexpr std::string_view record_name = "Geometry";
  static constexpr auto fields() { return std::tuple{field("path", &Geometry::path)}; }
  bool operator==(const Geometry&) const = default;
};

// The whole description of a plant species. Copies are deep and share nothing.
struct Params {
  std::string name;
  float leaf_size = 0;
  Metabolism metabolism;
  Environment environment;
  GrowthHabit growth_habit;
  Textures textures;
  Geometry geometry;
  std::vector<BranchType> branch_types;  // a Branch(n) target names position n

  static constexpr std::string_view record_name = "Params";
  static constexpr auto fields() {
    return std::tuple{field("name", &Params::name),
                      field("leaf_size", &Params::leaf_size),
                      field("metabolism", &Params::metabolism),
                      field("environment", &Params::environment),
                      field("growth_habit", &Params::growth_habit),
                      field("textures", &Params::textures),
                      field("geometry", &Params::geometry),
                      field("branch_types", &Params::branch_types)};
  }
  bool operator==(const Params&) const = default;
};

// The plant species of a game under their SpeciesIndex (the slot number).
using SpeciesTable = base::slot_store::SlotStore<Params>;

// The largest values validate() accepts for the sizes that set how much work and memory a
// garden day takes: a leaf's size, a petiole's length and a branch type's internode length (in
// world units); the rhizome radius and the overlap ratio whose product is the reach of every
// rhizome spacing query (its cost grows with the cube of that reach); and the leaves or flowers
// per stem node.
inline constexpr float kMaxOrganSize = 4.0f;
inline constexpr float kMaxRhizomeRadius = 0.5f;
inline constexpr float kMaxRhizomeOverlapRatio = 4.0f;
inline constexpr std::uint64_t kMaxCountPerNode = 32;
// The largest branch `priority`: a bud's apical value eases toward the priority of each branch
// type it grows, so it stays between 0 and the largest of 1 and the priorities.
inline constexpr float kMaxPriority = 1e6f;

// Checks what the program relies on before it uses a species read from a file or a save: the
// model path and texture names stay inside their data folders (no `..` component, no absolute
// path, no backslash, no NUL), every Branch(n) target names one of the species' branch types,
// every branch weight compiles, the values the growth step divides by (radius_exponent,
// latent_branch_mult) are positive and finite, the sizes above (and `radius_initial`) lie
// between 0 and their limits, and the values growth blends or subtracts day after day keep what
// it stores bounded: a branch `priority` between 0 and kMaxPriority, a `compilance` between 0
// and 1, the two leaf light penalties at least 0. Returns a message that says which field is
// wrong.
std::expected<void, std::string> validate(const Params& params);

// The failure of reading one species or moss file. Its text names no file; the reader adds it.
struct ParamsReadError {
  enum class Kind {
    Io,       // the file cannot be opened or read, or is not UTF-8
    Parser,   // the text is not a well-formed record; `parser` holds the error with its position
    Invalid,  // the record is well-formed but refused by validate()
  };
  Kind kind = Kind::Io;
  std::string message;             // Io and Invalid
  base::notation::Error parser{};  // Parser

  // "Io(<message>)", "Parser(<error> at line L, column C)" or "Invalid(<message>)".
  std::string to_string() const;
};

}  // namespace libvirid::params

template <>
struct base::reflect::VariantTraits<libvirid::params::BranchTypeIndex> {
  static constexpr std::array<std::string_view, 3> names{"Branch", "Abort", "Flower"};
};
