// app/test/own_display.hpp
// A private X display for a test process. Tests that read a window's picture back from the X
// server see whatever lies on top of it: on a display shared with tests running in parallel,
// another test's window (every renderer opens a full-screen window at the same place) covers it
// now and then. Such tests start their own virtual display instead.
#pragma once

#include <expected>
#include <string>

namespace app::test {

// Starts an Xvfb server (1920 x 1080, 24 bits) for this process and points DISPLAY at it, so
// that windows opened from now on, also those of child processes, are alone on it. Must run
// before the first window is opened. Does nothing when DISPLAY is unset (window tests are
// skipped then) or when the process has its display already. The server ends with the process.
std::expected<void, std::string> use_own_display();

}  // namespace app::test
