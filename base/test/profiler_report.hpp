// base/test/profiler_report.hpp
// The profiler's report (base/profiler.hpp) read back for tests: every thread's scopes in report
// order, and the scope that encloses each of them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace base::test {

struct ReportedScope {
  std::uint32_t frame = 0;
  std::uint64_t start_us = 0;
  std::uint64_t duration_us = 0;
  std::uint32_t depth = 0;
  std::string name;
};

// Thread name -> its scopes in report order (threads of one name one after another).
inline std::map<std::string, std::vector<ReportedScope>> parse_report(const std::string& report) {
  std::map<std::string, std::vector<ReportedScope>> threads;
  std::vector<ReportedScope>* current = nullptr;
  std::istringstream in(report);
  for (std::string text; std::getline(in, text);) {
    std::istringstream line(text);
    if (text.starts_with("thread ")) {
      std::string word, name;
      long id = 0;
      line >> word >> id;
      std::getline(line >> std::ws, name);
      current = &threads[name];
      continue;
    }
    EXPECT_NE(current, nullptr) << text;
    if (current == nullptr) break;
    ReportedScope scope;
    line >> scope.frame >> scope.start_us >> scope.duration_us >> scope.depth;
    EXPECT_FALSE(line.fail()) << text;
    std::getline(line >> std::ws, scope.name);
    current->push_back(std::move(scope));
  }
  return threads;
}

// The name of the scope that encloses scopes[i], "" for an outermost one: the nearest scope
// before it that is one level less deep.
inline std::string enclosing(const std::vector<ReportedScope>& scopes, std::size_t i) {
  if (scopes[i].depth == 0) return "";
  for (std::size_t j = i; j-- > 0;)
    if (scopes[j].depth + 1 == scopes[i].depth) return scopes[j].name;
  return "?";
}

}  // namespace base::test
