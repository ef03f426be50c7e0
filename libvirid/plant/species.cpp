#include "libvirid/plant/species.hpp"

#include <fmt/format.h>

namespace libvirid::plant::species {

namespace {

// The first element of `list` whose `parent` is not live in `forest`, as a message.
template <typename T, typename F>
std::optional<std::string> dangling_parent(const std::vector<T>& list, std::string_view what, const F& forest) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!forest.contains(list[i].parent))
      return fmt::format("{} {} names the {} node {}, which is not live", what, i, std::string_view(F::key_type::tag::name),
                         forest::to_string(list[i].parent));
  return std::nullopt;
}

// The first tree root of `forest` whose rhizome node is not live, as a message.
template <typename F>
std::optional<std::string> dangling_tree(const F& forest, const forest::Forest<rhizome::RhizomeIndex, rhizome::Rhizome>& rhizomes) {
  std::optional<std::string> fault;
  forest.relatives.for_each([&](auto k, const auto& r) {
    const rhizome::RhizomeIndex* on = forest::parent_rhizome(r.parent);
    if (!fault && on != nullptr && !rhizomes.contains(*on))
      fault = fmt::format("the {} tree at {} grows from the rhizome node {}, which is not live",
                          std::string_view(F::key_type::tag::name), forest::to_string(k), forest::to_string(*on));
  });
  return fault;
}

// The first stem node that carries more than `most` elements of `list` (whose parents are all
// live), as a message: a node gets its leaves and flowers once, when it grows, so more than its
// species makes per node cannot have come from growth.
template <typename T>
std::optional<std::string> crowded_stem(const std::vector<T>& list, std::string_view what, std::uint64_t most,
                                        std::string_view why, const forest::Forest<stem::StemIndex, stem::Stem>& stems) {
  if (list.size() <= most) return std::nullopt;
  std::vector<std::uint64_t> on(stems.relatives.slot_count(), 0);
  for (const T& organ : list)
    if (++on[organ.parent.idx] > most)
      return fmt::format("the stem node {} carries more than {} {}, {}", forest::to_string(organ.parent), most, what,
                         why);
  return std::nullopt;
}

// The first fault of a species read from a save (Species::check_stored), without its name.
std::optional<std::string> first_fault(const Species& species) {
  const auto& [params, rhizomes, leaves, flowers, stems, roots, buds, rhizome_buds, root_buds] = species;
  if (auto ok = params::validate(params); !ok) return "params: " + ok.error();
  const std::size_t types = params.branch_types.size();
  const auto rank_fault = [&](const std::string& what, std::uint32_t rank) {
    return fmt::format("{} has the branch type {}, but the species has {} branch type{}", what, rank, types,
                       types == 1 ? "" : "s");
  };

  std::optional<std::string> fault;
  stems.for_each([&](stem::StemIndex k, const stem::Stem& s) {
    if (!fault && s.rank >= types) fault = rank_fault("the stem node " + forest::to_string(k), s.rank);
  });
  if (fault) return fault;
  for (std::size_t i = 0; i < buds.size(); ++i)
    if (buds[i].rank >= types) return rank_fault("bud " + std::to_string(i), buds[i].rank);

  if (auto f = dangling_tree(stems, rhizomes)) return f;
  if (auto f = dangling_tree(roots, rhizomes)) return f;
  if (auto f = dangling_parent(leaves, "leaf", stems)) return f;
  if (auto f = dangling_parent(flowers, "flower", stems)) return f;
  if (auto f = dangling_parent(buds, "bud", stems)) return f;
  if (auto f = dangling_parent(root_buds, "root bud", roots)) return f;
  if (auto f = dangling_parent(rhizome_buds, "rhizome bud", rhizomes)) return f;

  const auto& habit = params.growth_habit;
  if (auto f = crowded_stem(leaves, "leaves", habit.leaf_alignment.count_per_node,
                            "the number its leaf alignment makes per node", stems))
    return f;
  if (auto f = crowded_stem(flowers, "flowers", habit.flower_alignment.count_per_node + 1,
                            "the number its flower alignment makes per node and one in place of the bud", stems))
    return f;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Species::check_stored() const {
  if (auto f = first_fault(*this)) return fmt::format("plant species \"{}\": {}", params.name, *f);
  return std::nullopt;
}

}  // namespace libvirid::plant::species
