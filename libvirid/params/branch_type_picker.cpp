// libvirid/params/branch_type_picker.cpp
#include "libvirid/params/branch_type_picker.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <fmt/format.h>

namespace libvirid::params::branch_type_picker {

namespace {

// Lists longer than this are weighed in pieces of the heap; the usual handful stays on the stack.
constexpr std::size_t kInlineWeights = 32;

// Compiles each weight text in list order and stops at the first one that fails, so a later fault
// in the same list is not reported. The message names the entry, quotes at most the first 80 bytes
// of its text and ends with the compile error's line and column. An empty list compiles to an
// empty vector.
std::expected<std::vector<CompiledBranchProbability>, std::string> compile_list(
    const std::vector<BranchProbability>& list, std::size_t type, std::string_view which) {
  std::vector<CompiledBranchProbability> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto e = expression::Expression::compile(list[i].p);
    if (!e)
      return std::unexpected(
          fmt::format("branch_types[{}].{}[{}].p \"{}\": {}", type, which, i, list[i].p.substr(0, 80), e.error().to_string()));
    out.push_back({list[i].index, std::move(*e)});
  }
  return out;
}

}  // namespace

float draw_below(base::random::Rng& rng, float w) {
  // 8388608 is 2^23, so this is 1 - 2^-23, the largest value u - 1 can take with 23 random bits.
  constexpr float kMaxU = 1.0f - 1.0f / 8388608.0f;  // the largest u - 1
  float scale = w;
  while (scale > 0.0f && kMaxU * scale >= w) scale = std::nextafter(scale, 0.0f);
  // Keeps the top 23 of the 32 random bits so they fill the mantissa of 1.0f exactly, giving u in
  // [1, 2).
  const std::uint32_t bits = rng.next_u32() >> 9;
  const float u = std::bit_cast<float>(0x3F800000u | bits);
  return (u - 1.0f) * scale;
}

// types_[t] answers for branch_types[t]. The first failing list returns its error, so no partly
// built picker is ever handed out.
std::expected<BranchTypePicker, std::string> BranchTypePicker::build(std::span<const BranchType> branch_types) {
  BranchTypePicker picker;
  picker.types_.reserve(branch_types.size());
  for (std::size_t t = 0; t < branch_types.size(); ++t) {
    auto next = compile_list(branch_types[t].next, t, "next");
    if (!next) return std::unexpected(next.error());
    auto branch = compile_list(branch_types[t].branch, t, "branch");
    if (!branch) return std::unexpected(branch.error());
    picker.types_.push_back({std::move(*next), std::move(*branch)});
  }
  return picker;
}

std::expected<BranchTypeIndex, std::string> BranchTypePicker::pick_next_index(std::size_t branch_type, bool next,
                                                                              const BranchVariables& variables,
                                                                              base::random::Rng& rng) const {
  if (branch_type >= types_.size())
    return std::unexpected(fmt::format("branch type {} out of range ({} types)", branch_type, types_.size()));
  const auto& list = next ? types_[branch_type].next : types_[branch_type].branch;
  const char* which = next ? "next" : "branch";
  if (list.empty()) return std::unexpected(fmt::format("branch type {} has an empty `{}` list", branch_type, which));

  // Left uninitialised: only the first list.size() entries are written and then searched.
  std::array<float, kInlineWeights> inline_sums;
  std::vector<float> heap_sums;
  float* sums = inline_sums.data();
  if (list.size() > kInlineWeights) {
    heap_sums.resize(list.size());
    sums = heap_sums.data();
  }
  // sums[k] = w_0 + ... + w_k in f32; the last one is the total.
  float total = 0.0f;
  // Example weights 1, 0 and 3 give the running sums 1, 1, 4, and the total is 4. Each sum is
  // rounded to float as it is added.
  for (std::size_t k = 0; k < list.size(); ++k) {
    const double value = list[k].p.evaluate(variables);
    const double weight = std::isnan(value) ? 0.0 : std::fmax(value, 0.0);
    total += static_cast<float>(weight);
    sums[k] = total;
  }
  if (total == 0.0f)
    return std::unexpected(fmt::format("branch type {}: every `{}` weight is zero", branch_type, which));
  // The total reaches infinity when one weight is too large for a float or when the running sum
  // overflows.
  if (std::isinf(total))
    return std::unexpected(fmt::format("branch type {}: the `{}` weights sum to infinity", branch_type, which));
  // x always lies in [0, total) because total was checked to be positive and finite.
  const float x = draw_below(rng, total);
  // The number of running sums (all but the total) not above x; ties go to the later entry.
  const std::size_t chosen =
      static_cast<std::size_t>(std::upper_bound(sums, sums + (list.size() - 1), x) - sums);
  return list[chosen].index;
}

std::expected<BranchTypeIndex, std::string> BranchTypePicker::pick_next_index(std::size_t branch_type, bool next,
                                                                              const BranchVariables& variables) const {
  return pick_next_index(branch_type, next, variables, base::random::thread_rng());
}

}  // namespace libvirid::params::branch_type_picker
