/*
 * Grows a connected region one cell per call. Each call draws a cell uniformly from the frontier,
 * removes it, and adds its unseen four neighbours to the frontier.
 */
#include "terrain_gen/utility.hpp"

#include <array>

namespace terrain_gen::utility {

RandomWalk::RandomWalk(glm::ivec2 start, Rng& rng, std::uint64_t steps) : rng_(&rng), steps_(steps) {
  frontier_.push_back(start);
  seen_.insert(key(start));
}

std::optional<glm::ivec2> RandomWalk::next() {
  // count_ rises before each yield, so steps = 2 gives three cells, and the fourth call finds
  // count_ 3 > 2.
  if (frontier_.empty() || count_ > steps_) return std::nullopt;
  ++count_;
  const std::size_t i = rng_->draw(frontier_.size());
  const glm::ivec2 cell = frontier_[i];
  frontier_[i] = frontier_.back();
  frontier_.pop_back();
  const std::array<glm::ivec2, 4> neighbours = {glm::ivec2{cell.x - 1, cell.y}, glm::ivec2{cell.x + 1, cell.y},
                                                glm::ivec2{cell.x, cell.y - 1}, glm::ivec2{cell.x, cell.y + 1}};
  for (const glm::ivec2 n : neighbours)
    if (seen_.insert(key(n)).second) frontier_.push_back(n);
  return cell;
}

}  // namespace terrain_gen::utility
