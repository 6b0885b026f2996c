// Captures every line logged through easylogging++ while alive, with its level and exact text.
#pragma once

#include <easylogging++.h>

#include <string>
#include <vector>

namespace test {

struct LogLine {
  el::Level level;
  std::string message;
  bool operator==(const LogLine& other) const { return level == other.level && message == other.message; }
};

std::string level_name(el::Level level);
void PrintTo(const LogLine& line, std::ostream* out);

class LogCapture {
 public:
  // quiet: keep the captured lines off the console while capturing.
  explicit LogCapture(bool quiet = true);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& lines() const;
  // Lines at one level only, in order.
  std::vector<std::string> messages(el::Level level) const;
  // Lines other than TRACE, in order: the progress and failure story of a run.
  std::vector<LogLine> without_trace() const;
  bool contains(el::Level level, const std::string& message) const;
  void clear();

 private:
  bool quiet_;
};

}  // namespace test

#define LOG_TRACE_LINE(text) (::test::LogLine{el::Level::Trace, text})
#define LOG_INFO_LINE(text) (::test::LogLine{el::Level::Info, text})
#define LOG_WARNING_LINE(text) (::test::LogLine{el::Level::Warning, text})
#define LOG_ERROR_LINE(text) (::test::LogLine{el::Level::Error, text})
