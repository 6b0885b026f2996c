#include "replay/log_lines.h"

#include <cctype>
#include <cstring>

#include "replay/replay_script.h"
#include "ulpmc_messages.h"

namespace sim {
namespace replay {

namespace {

bool digits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// "YYYY-MM-DD hh:mm:ss,mmm " at `at`.
bool timestamp_at(const std::string& s, size_t at) {
  return digits(s, at, 4) && s.size() > at + 23 && s[at + 4] == '-' && digits(s, at + 5, 2) && s[at + 7] == '-' &&
         digits(s, at + 8, 2) && s[at + 10] == ' ' && digits(s, at + 11, 2) && s[at + 13] == ':' &&
         digits(s, at + 14, 2) && s[at + 16] == ':' && digits(s, at + 17, 2) && s[at + 19] == ',' &&
         digits(s, at + 20, 3) && s[at + 23] == ' ';
}

const char* const kLevels[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "VERBOSE"};

// Parses one log line into `entry`; false when the line is not one.
bool parse_log_line(const std::string& raw, Entry& entry) {
  size_t at = 0;
  while (at < raw.size() && raw[at] == '.') ++at;  // progress dots printed before a line
  if (!timestamp_at(raw, at)) return false;
  at += 24;
  const size_t level_end = raw.find(' ', at);
  if (level_end == std::string::npos) return false;
  entry.level = raw.substr(at, level_end - at);
  bool known = false;
  for (const char* level : kLevels) known = known || entry.level == level;
  if (!known) return false;
  at = level_end + 1;
  static const char kLogger[] = "[default] ";
  if (raw.compare(at, sizeof kLogger - 1, kLogger) != 0) return false;
  at += sizeof kLogger - 1;
  if (entry.level == "TRACE") {
    static const char kTracePrefix[] = "[FUNCTION] [FILE:0] ";
    if (raw.compare(at, sizeof kTracePrefix - 1, kTracePrefix) == 0) at += sizeof kTracePrefix - 1;
  }
  entry.message = raw.substr(at);
  return true;
}

// A line that is no log entry: a printed version line, or the next line of the last message.
void take_other_line(const std::string& raw, std::vector<Entry>& entries, std::vector<Printed>& printed) {
  if (starts_with(raw, kPrintedVersionString)) {
    printed.push_back({entries.size(), true, raw.substr(sizeof kPrintedVersionString - 1)});
  } else if (starts_with(raw, kPrintedVersion)) {
    printed.push_back({entries.size(), false, raw.substr(sizeof kPrintedVersion - 1)});
  } else if (!entries.empty()) {
    entries.back().message += "\n" + raw;  // a message that spans lines
  }
}

}  // namespace

void split_log(const std::string& text, std::vector<Entry>& entries, std::vector<Printed>& printed) {
  uint32_t line_number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string raw = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Entry entry;
    if (parse_log_line(raw, entry)) {
      entry.line = line_number;
      entries.push_back(entry);
    } else {
      take_other_line(raw, entries, printed);
    }
  }
}

bool is_run_start(const std::string& message) {
  return is_message(message, kMsgLogConfigMissing) || is_message(message, kMsgLogConfigUnreadable) ||
         is_message(message, kMsgLogConfigFound);
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool begins_as(const std::string& message, const char* format) {
  const char* value = std::strstr(format, "%v");
  const size_t length = value != nullptr ? static_cast<size_t>(value - format) : std::strlen(format);
  return message.compare(0, length, format, length) == 0;
}

bool is_message(const std::string& message, const char* format, std::vector<std::string>* values) {
  static const char kValue[] = "%v";
  if (values != nullptr) values->clear();
  const char* piece = format;
  const char* value = std::strstr(piece, kValue);
  if (value == nullptr) return message == format;
  // The text before the first value.
  size_t at = static_cast<size_t>(value - piece);
  if (message.compare(0, at, piece, at) != 0) return false;
  while (value != nullptr) {
    piece = value + 2;
    value = std::strstr(piece, kValue);
    size_t end = 0;
    if (value == nullptr) {
      // The text after the last value ends the message.
      const size_t length = std::strlen(piece);
      if (message.size() < at + length || message.compare(message.size() - length, length, piece) != 0) return false;
      end = message.size() - length;
    } else {
      const size_t length = static_cast<size_t>(value - piece);
      end = message.find(std::string(piece, length), at);
      if (end == std::string::npos) return false;
    }
    if (values != nullptr) values->push_back(message.substr(at, end - at));
    at = end + (value == nullptr ? std::strlen(piece) : static_cast<size_t>(value - piece));
  }
  return true;
}

bool parse_dump(const std::string& message, size_t from, std::vector<uint8_t>& bytes) {
  bytes.clear();
  size_t at = from;
  while (at < message.size()) {
    if (message.size() - at < 5 || message[at] != ' ' || message[at + 1] != '0' || message[at + 2] != 'x' ||
        !std::isxdigit(static_cast<unsigned char>(message[at + 3])) ||
        !std::isxdigit(static_cast<unsigned char>(message[at + 4]))) {
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(message.substr(at + 3, 2), nullptr, 16)));
    if (bytes.size() > kMaxStepBytes) return false;
    at += 5;
  }
  return true;
}

bool parse_whole(const std::string& text, int base, long long& value) {
  if (text.empty() || text.size() > 11) return false;
  size_t i = 0;
  bool negative = false;
  if (base == 10 && text[0] == '-') {
    negative = true;
    i = 1;
    if (text.size() == 1) return false;
  }
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return false;
    v = v * base + d;
  }
  value = negative ? -v : v;
  return value >= -2147483648LL && value <= 4294967295LL;
}

}  // namespace replay
}  // namespace sim
