// base/test/log_capture.hpp
// A test fixture that captures every log record written while the test runs, one line each
// in the program's line layout.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace base::test {

class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override { base::log::add_sink(sink_); }
  void TearDown() override { base::log::remove_sink(sink_); }

  // The records so far, as written.
  std::string text() {
    sink_->flush();
    return stream_.str();
  }

  // The records so far, one line each.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
};

}  // namespace base::test
