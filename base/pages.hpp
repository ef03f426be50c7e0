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

// Keeps freed buffers of up to 32 MiB in the process's heap (up to 128 MiB of them) instead of
// handing them back to the system, so that buffers of the world's size allocated again and
// again (the world copied for every simulated day, and freed on another thread) reuse pages
// already touched instead of faulting in fresh ones: without it the allocator's own adaptive
// limits let a copy of the world cost 25 times its usual time on some runs. Call once at
// start-up, before other threads allocate; a no-op where the allocator has no such settings.
void keep_freed_buffers();

}  // namespace base::pages
