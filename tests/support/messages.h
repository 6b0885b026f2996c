// The lines the tests expect, built from the tool's own message texts (include/ulpmc_messages.h),
// so that a text changed there changes here with it.
#pragma once

#include <sstream>
#include <string>

#include "ulpmc_messages.h"

namespace test {

namespace detail {

inline void fill_into(std::ostringstream& out, const char* format) { out << format; }

// As the logging library fills a format: each "%v" takes the next value; while values remain,
// "%%" stands for one "%"; after the last value the rest is copied as it is.
template <typename T, typename... Rest>
void fill_into(std::ostringstream& out, const char* format, const T& value, const Rest&... rest) {
  for (const char* c = format; *c != '\0'; ++c) {
    if (c[0] == '%' && c[1] == '%') {
      ++c;
    } else if (c[0] == '%' && c[1] == 'v') {
      out << value;
      fill_into(out, c + 2, rest...);
      return;
    }
    out << *c;
  }
}

}  // namespace detail

// What logger->info(format, values...) logs: fill(kMsgTry, 1, 5) is "Try 1 / 5...".
template <typename... Values>
std::string fill(const char* format, const Values&... values) {
  std::ostringstream out;
  detail::fill_into(out, format, values...);
  return out.str();
}

// The text of a format before its first value: what every line logged with it begins with.
inline std::string prefix_of(const char* format) {
  const std::string text(format);
  return text.substr(0, text.find("%v"));
}

// The version lines printed on the console after a version read: "EC FW VERSION = 0002_0005".
inline std::string version_line(const std::string& words) { return kPrintedVersion + words; }
inline std::string version_lines(const std::string& words, const std::string& text) {
  return version_line(words) + "\n" + kPrintedVersionString + text + "\n";
}

// A log line as the tests read it from a log file with its timestamps cut: "LEVEL message".
template <typename... Values>
std::string logged(const char* level, const char* format, const Values&... values) {
  return std::string(level) + " " + test::fill(format, values...);
}

}  // namespace test
