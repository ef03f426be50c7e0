// base/pages.hpp
// Hints to the system about how large buffers are used. Plain functions without state; any
// thread may call them.
#pragma once

#include <cstddef>

namespace base::pages {

// Asks the system to back the whole large pages inside [p, p + bytes) with large pages when
// they are first touched (one fault per 2 MiB instead of one per 4 KiB). Worth it for a buffer
// of several megabytes that is about to be filled; smaller ones are left alone. Only a hint:
// where the system cannot, nothing changes. The memory must be the caller's (from the heap).
void prefer_large_pages(void* p, std::size_t bytes);

}  // namespace base::pages
