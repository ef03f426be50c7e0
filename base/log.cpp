/*
 * Keeps one registry of named loggers that all write into a single distributing sink, so sinks
 * added later by init() or add_sink() reach every logger, including loggers made before them. A
 * record goes from its logger to the distributing sink and then to each FilterSink. There, ignored
 * targets are dropped and the normal or error sink is picked by level, and the LineFormatter lays
 * the record out as one line. The registry is built on first use, looked up under its mutex and
 * never freed. Log files get unique names through exclusive creation, and init() later reopens
 * them for appending.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/details/os.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace base::log {
namespace {

// Drops records of ignored targets, then hands the rest to the wrapped sinks by level.
class FilterSink final : public spdlog::sinks::sink {
 public:
  FilterSink(std::shared_ptr<spdlog::sinks::sink> normal, std::shared_ptr<spdlog::sinks::sink> errors)
      : normal_(std::move(normal)), errors_(std::move(errors)) {}

  // The sink's own level (debug after init) is checked first. Critical and error records then go
  // to errors_ when there is one; the file sink is built without one, so it takes every level
  // through normal_.
  void log(const spdlog::details::log_msg& msg) override {
    if (!should_log(msg.level)) return;
    if (is_ignored_target(std::string_view(msg.logger_name.data(), msg.logger_name.size()))) return;
    if (msg.level >= spdlog::level::err && errors_)
      errors_->log(msg);
    else
      normal_->log(msg);
  }
  void flush() override {
    normal_->flush();
    if (errors_) errors_->flush();
  }
  // Ignored, so a pattern set through spdlog cannot replace the line layout; only set_formatter
  // changes it.
  void set_pattern(const std::string&) override {}
  // The error sink gets its clone before `f` is moved into the normal sink; in the other order the
  // clone would be taken from an emptied pointer.
  void set_formatter(std::unique_ptr<spdlog::formatter> f) override {
    if (errors_) errors_->set_formatter(f->clone());
    normal_->set_formatter(std::move(f));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> normal_;
  std::shared_ptr<spdlog::sinks::sink> errors_;
};

struct Registry {
  std::mutex mutex;
  // The transparent comparator lets get() look up a string_view without building a string. Entries
  // are never erased, so references handed out by get() stay valid.
  std::map<std::string, std::unique_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

void set_colours(spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>& sink) {
  sink.set_color(spdlog::level::err, sink.red);
  sink.set_color(spdlog::level::warn, sink.yellow);
  sink.set_color(spdlog::level::info, sink.blue);
  sink.set_color(spdlog::level::debug, sink.cyan);
}

}  // namespace

spdlog::logger& get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    auto logger = std::make_unique<spdlog::logger>(std::string(target), r.sinks);
    // Debug is the most detailed level any sink writes: trace records are dropped where made.
    logger->set_level(spdlog::level::debug);
    // Every record is at trace level or above, so every record is flushed right after it is
    // written.
    logger->flush_on(spdlog::level::trace);
    it = r.loggers.emplace(std::string(target), std::move(logger)).first;
  }
  return *it->second;
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
  }
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(msg.time));
  std::tm utc{};
  gmtime_r(&t, &utc);
  // Gives lines such as "14:03:07 [INFO] loaded 12 species". A debug record adds the thread and
  // the target, as in "14:03:07 [DEBUG] (4711) game::thread ...". The colour range covers only the
  // level word, not its brackets.
  fmt::format_to(std::back_inserter(dest), "{:02}:{:02}:{:02} [", utc.tm_hour, utc.tm_min, utc.tm_sec);
  msg.color_range_start = dest.size();
  const std::string_view name = level_name(msg.level);
  dest.append(name.data(), name.data() + name.size());
  msg.color_range_end = dest.size();
  dest.push_back(']');
  if (msg.level == spdlog::level::debug) {
    fmt::format_to(std::back_inserter(dest), " ({}) ", msg.thread_id);
    dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
  }
  dest.push_back(' ');
  dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(); }

bool is_ignored_target(std::string_view target) {
  // The GPU library (Dawn) and its shader translator (Tint) report under these targets.
  return target.starts_with("dawn") || target.starts_with("tint");
}

std::string log_file_name(const std::tm& local_time) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "log_%Y-%m-%d_T%H-%M-%S.log", &local_time);
  return std::string(buf, n);
}

std::expected<std::filesystem::path, std::string> create_log_file(const std::filesystem::path& dir,
                                                                  const std::tm& local_time) {
  const std::string name = log_file_name(local_time);
  // Drops ".log" (four characters) so a counter can stand before the extension, as in
  // "..._T10-00-00_1.log".
  const std::string stem = name.substr(0, name.size() - 4);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path path =
        dir / (attempt == 0 ? name : stem + "_" + std::to_string(attempt) + ".log");
    // O_EXCL makes open fail with EEXIST when the name is taken, so an existing log is never
    // truncated. The descriptor is closed at once because init() opens the path again for
    // appending. The plain name is tried first, then _1 to _999; any error other than EEXIST ends
    // the search.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected("cannot create log file " + path.string() + ": " + std::strerror(errno));
  }
  return std::unexpected("cannot create log file " + (dir / name).string() + ": too many files of that name");
}

std::expected<void, std::string> init(const std::filesystem::path& file) {
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file_sink;
  try {
    // `false` keeps the file from being truncated, so the empty file from create_log_file is
    // appended to. spdlog reports a failure to open by throwing, and that becomes the returned
    // error text.
    file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
  } catch (const spdlog::spdlog_ex& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
  auto err = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
  set_colours(*out);
  set_colours(*err);
  auto terminal = std::make_shared<FilterSink>(out, err);
  auto to_file = std::make_shared<FilterSink>(file_sink, nullptr);
  // Both filter sinks get level debug and the line layout; FilterSink passes a clone of the layout
  // on to its error sink.
  for (const auto& sink : {std::shared_ptr<spdlog::sinks::sink>(terminal), std::shared_ptr<spdlog::sinks::sink>(to_file)}) {
    sink->set_level(spdlog::level::debug);
    sink->set_formatter(std::make_unique<LineFormatter>());
    registry().sinks->add_sink(sink);
  }
  return {};
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  // Only the layout is set here; the sink's level stays whatever the caller gave it.
  sink->set_formatter(std::make_unique<LineFormatter>());
  registry().sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->remove_sink(sink); }

void flush() { registry().sinks->flush(); }

}  // namespace base::log
