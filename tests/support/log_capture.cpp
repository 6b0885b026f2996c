#include "support/log_capture.h"

#include <ostream>

namespace test {
namespace {

std::vector<LogLine>& captured() {
  static std::vector<LogLine> lines;
  return lines;
}

class CaptureCallback : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    captured().push_back(LogLine{data->logMessage()->level(), data->logMessage()->message()});
  }
};

const char kCallbackName[] = "test-capture";
const char kDefaultCallbackName[] = "DefaultLogDispatchCallback";

}  // namespace

std::string level_name(el::Level level) {
  switch (level) {
    case el::Level::Trace:
      return "TRACE";
    case el::Level::Debug:
      return "DEBUG";
    case el::Level::Info:
      return "INFO";
    case el::Level::Warning:
      return "WARNING";
    case el::Level::Error:
      return "ERROR";
    case el::Level::Fatal:
      return "FATAL";
    case el::Level::Verbose:
      return "VERBOSE";
    default:
      return "?";
  }
}

void PrintTo(const LogLine& line, std::ostream* out) {
  *out << level_name(line.level) << " \"" << line.message << "\"";
}

LogCapture::LogCapture(bool quiet) : quiet_(quiet) {
  captured().clear();
  el::Helpers::installLogDispatchCallback<CaptureCallback>(kCallbackName);
  if (quiet_) el::Helpers::uninstallLogDispatchCallback<el::base::DefaultLogDispatchCallback>(kDefaultCallbackName);
}

LogCapture::~LogCapture() {
  el::Helpers::uninstallLogDispatchCallback<CaptureCallback>(kCallbackName);
  if (quiet_) el::Helpers::installLogDispatchCallback<el::base::DefaultLogDispatchCallback>(kDefaultCallbackName);
  captured().clear();
}

const std::vector<LogLine>& LogCapture::lines() const { return captured(); }

std::vector<std::string> LogCapture::messages(el::Level level) const {
  std::vector<std::string> result;
  for (const LogLine& line : captured()) {
    if (line.level == level) result.push_back(line.message);
  }
  return result;
}

std::vector<LogLine> LogCapture::without_trace() const {
  std::vector<LogLine> result;
  for (const LogLine& line : captured()) {
    if (line.level != el::Level::Trace) result.push_back(line);
  }
  return result;
}

bool LogCapture::contains(el::Level level, const std::string& message) const {
  for (const LogLine& line : captured()) {
    if (line.level == level && line.message == message) return true;
  }
  return false;
}

void LogCapture::clear() { captured().clear(); }

}  // namespace test
