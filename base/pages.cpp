#include "base/pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace base::pages {

void prefer_large_pages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (p == nullptr || bytes < 2 * kLarge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLarge - 1);
  // A failure (a system without large pages) leaves the pages as they were.
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace base::pages
