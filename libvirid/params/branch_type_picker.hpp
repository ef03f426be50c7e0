// libvirid/params/branch_type_picker.hpp
// The compiled branch transitions of one species: for each branch type its `next` and `branch`
// lists with each weight text compiled once, and the weighted random pick of one transition.
// Built and used inside one species' bud update on the plant worker; not shared.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/random.hpp"
#include "libvirid/params.hpp"
#include "libvirid/params/expression.hpp"

namespace libvirid::params::branch_type_picker {

using expression::BranchVariables;

struct CompiledBranchProbability {
  BranchTypeIndex index;
  expression::Expression p;
};

struct CompiledBranchType {
  std::vector<CompiledBranchProbability> next;
  std::vector<CompiledBranchProbability> branch;
};

// A float uniform in [0, w) for a positive finite w from 23 random bits: u in [1, 2) from the
// bits, x = (u - 1) * scale, with scale the largest float not above w that keeps every x below w.
float draw_below(base::random::Rng& rng, float w);

class BranchTypePicker {
 public:
  // Compiles every weight of every branch type, `next` before `branch`, in list order. The
  // error names the entry (for example "branch_types[1].branch[0].p") and the fault's position
  // in its text.
  static std::expected<BranchTypePicker, std::string> build(std::span<const BranchType> branch_types);

  // One transition of branch type `branch_type`'s `next` (next = true) or `branch` list, drawn
  // with probability proportional to max(weight, 0) (NaN counts 0) on `rng`. None (no answer)
  // when the index is out of range, the list is empty, or the total weight is zero or infinite.
  std::expected<BranchTypeIndex, std::string> pick_next_index(std::size_t branch_type, bool next,
                                                              const BranchVariables& variables,
                                                              base::random::Rng& rng) const;
  // The same on the calling thread's generator.
  std::expected<BranchTypeIndex, std::string> pick_next_index(std::size_t branch_type, bool next,
                                                              const BranchVariables& variables) const;

  const std::vector<CompiledBranchType>& types() const { return types_; }

 private:
  std::vector<CompiledBranchType> types_;
};

}  // namespace libvirid::params::branch_type_picker
