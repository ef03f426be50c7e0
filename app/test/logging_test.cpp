// Runs the fatal probe as a child process and checks what it leaves on its streams and in its log.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// One probe run as seen from outside: status is the child's exit code, or -1 when it did not exit
// normally (for example, killed by a signal). log holds the last file whose name starts with log_,
// and log_files counts all of them, so tests can require exactly one.
struct ProbeRun {
  int status = -1;
  std::string out, err, log;
  int log_files = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child changes into a directory of its own so the probe's log file lands there. It redirects
// stdout and stderr into files, then replaces itself with the probe; any failed step ends the
// child with 127. The parent waits for the child and then reads what it left behind.
ProbeRun run_probe(const std::vector<std::string>& args) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("probe_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  // The directory is named after the running test and emptied first, so a test that runs the probe
  // several times in turn, like ThreadNames, only sees the last run's files.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("stdout.txt", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(127);
    // argv[0] is the probe's own path, and the list ends with the null pointer that execv
    // requires.
    std::vector<char*> argv{const_cast<char*>(FATAL_PROBE_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FATAL_PROBE_PATH, argv.data());
    _exit(127);
  }
  ProbeRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(dir / "stdout.txt");
  run.err = read_file(dir / "stderr.txt");
  // Directory order is unspecified, so with several log files the one kept in log is arbitrary;
  // the tests that read log first assert that there is one, or compare only substrings.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("log_")) {
      run.log = read_file(entry.path());
      ++run.log_files;
    }
  }
  return run;
}

TEST(FatalHook, ReportsMessageThreadAndPlaceThenExitsWithOne) {
  const ProbeRun run = run_probe({"message"});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.log_files, 1);
  EXPECT_THAT(run.log, ContainsRegex(R"(\[INFO\] Logging initialized)"));
  EXPECT_THAT(run.log, HasSubstr("[INFO] Version:0.15.2\n"));
  EXPECT_THAT(run.log, ContainsRegex(R"(\[ERROR\] thread 'main' panicked at 'the water ran out': .*fatal_probe\.cpp:[0-9]+)"));
  // The error record goes to stderr on the terminal, the backtrace to stdout.
  EXPECT_THAT(run.err, HasSubstr("thread 'main' panicked at 'the water ran out'"));
  EXPECT_THAT(run.out, HasSubstr("backtrace"));
  EXPECT_THAT(run.out, HasSubstr("Logging initialized"));
}

TEST(FatalHook, DropsGpuLibraryRecordsAndWritesDebugRecordsWithTarget) {
  const ProbeRun run = run_probe({"message"});
  EXPECT_THAT(run.log, Not(HasSubstr("GPU library")));
  EXPECT_THAT(run.out, Not(HasSubstr("GPU library")));
  EXPECT_THAT(run.log, ContainsRegex(R"(\[DEBUG\] \([0-9]+\) game a debug record)"));
}

// Each mode makes the probe fail in a different way: on an unnamed thread, on a named thread, with
// no message, or by an uncaught exception. Every one must be reported with the expected thread
// name and text, and must end with exit code 1.
TEST(FatalHook, ThreadNames) {
  struct Case {
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {
      {"thread", "thread 'unnamed' panicked at 'on the game thread'"},
      {"named", "thread 'worker' panicked at 'on a named thread'"},
      {"no-message", "thread 'main' panicked at 'fatal error without a message'"},
      {"exception", "thread 'main' panicked at 'nobody caught me'"},
  };
  for (const Case& c : cases) {
    const ProbeRun run = run_probe({c.mode});
    EXPECT_EQ(run.status, 1) << c.mode;
    EXPECT_THAT(run.log, HasSubstr(c.expected)) << c.mode;
  }
}

TEST(FatalHook, RecordReachesTheFileBeforeTheBacktrace) {
  // With --stdout-to-log the backtrace also goes into the log file, so the order of the two texts
  // in that one file shows which was written first.
  const ProbeRun run = run_probe({"message", "--stdout-to-log"});
  EXPECT_EQ(run.status, 1);
  const auto record = run.log.find("panicked at");
  const auto trace = run.log.find("backtrace");
  ASSERT_NE(record, std::string::npos);
  ASSERT_NE(trace, std::string::npos);
  EXPECT_LT(record, trace);
}

// A failure before the hook is installed leaves no log file at all, and the exit code is 101
// instead of 1.
TEST(FatalHook, BeforeTheHookExitsWithOneHundredAndOne) {
  const ProbeRun run = run_probe({"before-hook"});
  EXPECT_EQ(run.status, 101);
  EXPECT_THAT(run.err, HasSubstr("thread 'main' panicked at 'too early'"));
  EXPECT_EQ(run.log_files, 0);
}

}  // namespace
