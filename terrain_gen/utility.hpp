// terrain_gen/utility.hpp
// The random walk that grows the world generator's regions: starting from one cell, each step
// takes a random cell of the frontier and adds its unseen neighbours, so the region grows as a
// ragged blob. Cells are unbounded 2-D integers; callers drop those outside their grid.
// A walk borrows the generator it draws from; both belong to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include <glm/vec2.hpp>

#include "terrain_gen/rng.hpp"

namespace terrain_gen::utility {

class RandomWalk {
 public:
  // A walk from `start` that yields at most steps + 1 cells.
  RandomWalk(glm::ivec2 start, Rng& rng, std::uint64_t steps);

  // The next cell, or none when the frontier is empty or the step limit is passed.
  std::optional<glm::ivec2> next();

  std::uint64_t count() const { return count_; }

 private:
  static std::uint64_t key(glm::ivec2 c) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32 | static_cast<std::uint32_t>(c.y);
  }

  std::vector<glm::ivec2> frontier_;
  Rng* rng_;
  std::unordered_set<std::uint64_t> seen_;
  std::uint64_t count_ = 0;
  std::uint64_t steps_;
};

}  // namespace terrain_gen::utility
