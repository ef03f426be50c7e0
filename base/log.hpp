// base/log.hpp
// The process's one logger: named loggers per target (module path such as "game::thread")
// that all write through one shared set of sinks. Until init() installs the terminal and
// file sinks, records go nowhere, so library code and tests may log freely.
// Thread safety: every function may be called from any thread; each sink writes one record
// at a time under its own lock.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace base::log {

// The logger for a target. Loggers live for the whole process; callers may keep the reference.
spdlog::logger& get(std::string_view target);

// The level names of the line layout: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(spdlog::level::level_enum level);

// Formats records as one line: UTC time of day "HH:MM:SS", the level in capitals in square
// brackets, for debug records the thread number in parentheses and the target, then the message.
// The level tag is the colour range for terminal sinks.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

// True for targets of the GPU library and its shader translator, whose records no sink writes.
bool is_ignored_target(std::string_view target);

// The log file name of a run started at the given local time: "log_%Y-%m-%d_T%H-%M-%S.log".
std::string log_file_name(const std::tm& local_time);

// Creates a log file in `dir` for a run started at `local_time` and returns its path. The name
// is log_file_name(); when a file of that name exists already (a run started within the same
// second), "_1", "_2", ... is added before ".log" so that no earlier log is emptied.
std::expected<std::filesystem::path, std::string> create_log_file(const std::filesystem::path& dir,
                                                                  const std::tm& local_time);

// Installs the terminal sink (error records to stderr, the others to stdout, coloured level tag)
// and a file sink appending to `file`, both at level debug and both dropping ignored targets.
// Returns an error text when the file cannot be opened.
std::expected<void, std::string> init(const std::filesystem::path& file);

// Adds or removes an extra sink, for tests that capture records. The sink gets the line layout.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Writes everything buffered in the sinks.
void flush();

}  // namespace base::log
