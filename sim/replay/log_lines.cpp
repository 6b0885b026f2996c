/*
 * Splits log text into entries and printed version lines, and tests messages against the formats
 * they are logged with. split_log cuts the text into lines and tries each as a new entry; a line
 * that is not one is kept as a version line or joined to the latest entry, so order matters. The
 * message tests and number parsers keep no state between calls and report a bad input by returning
 * false.
 */
#include "replay/log_lines.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <regex>

#include "replay/replay_script.h"
#include "ulpmc_messages.h"

namespace sim {
namespace replay {

namespace {

// A logged entry from its start: the timestamp "YYYY-MM-DD hh:mm:ss,mmm", the level and the logger.
const std::regex kEntryStart(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (TRACE|DEBUG|INFO|WARNING|ERROR|FATAL|VERBOSE) \[default\] )");

// Parses one log line into `entry`; false when the line is not one.
bool parse_log_line(const std::string& raw, Entry& entry) {
  // A line of dots alone gives npos and is no entry. match_continuous pins the match to this
  // position, so a timestamp further along in a line does not start an entry.
  const size_t at = raw.find_first_not_of('.');  // progress dots printed before a line
  std::smatch start;
  if (at == std::string::npos || !std::regex_search(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.end(), start,
                                                    kEntryStart, std::regex_constants::match_continuous)) {
    return false;
  }
  entry.level = start[1];
  size_t message = at + static_cast<size_t>(start.length(0));
  // Removed so that a TRACE message compares equal to its bare format, as at the other levels.
  static const char kTracePrefix[] = "[FUNCTION] [FILE:0] ";
  if (entry.level == "TRACE" && raw.compare(message, sizeof kTracePrefix - 1, kTracePrefix) == 0) {
    message += sizeof kTracePrefix - 1;
  }
  entry.message = raw.substr(message);
  return true;
}

// A line that is no log entry: a printed version line, or the next line of the last message.
void take_other_line(const std::string& raw, std::vector<Entry>& entries, std::vector<Printed>& printed) {
  if (starts_with(raw, kPrintedVersionString)) {
    // The present count is the index the next entry will get, which ties the line to its place
    // among the entries.
    printed.push_back({entries.size(), true, raw.substr(sizeof kPrintedVersionString - 1)});
  } else if (starts_with(raw, kPrintedVersion)) {
    printed.push_back({entries.size(), false, raw.substr(sizeof kPrintedVersion - 1)});
  } else if (!entries.empty()) {
    // Blank lines are joined as well; text before the first entry has nothing to join and is
    // dropped.
    entries.back().message += "\n" + raw;  // a message that spans lines
  }
}

}  // namespace

void split_log(const std::string& text, std::vector<Entry>& entries, std::vector<Printed>& printed) {
  uint32_t line_number = 0;
  size_t at = 0;
  while (at < text.size()) {
    // The last line must end in '\n': with npos here, end + 1 would wrap to 0 and the loop would
    // begin again.
    size_t end = text.find('\n', at);
    std::string raw = text.substr(at, end - at);
    at = end + 1;
    // Counts every line, not just entries, so Entry::line is a position in the file.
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
  return is_any_message(message, {kMsgLogConfigMissing, kMsgLogConfigUnreadable, kMsgLogConfigFound});
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool begins_as(const std::string& message, const char* format) {
  const char* value = std::strstr(format, "%v");
  const size_t length = value != nullptr ? static_cast<size_t>(value - format) : std::strlen(format);
  return message.compare(0, length, format, length) == 0;
}

// Walks the format piece by piece, with `at` just past the text matched so far. For "run %v of
// %v." and "run 2 of 10.", `at` starts at 4, " of " is found at 5 and gives "2", then the closing
// "." gives "10". On false, `values` may hold those found before the failure.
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
      // The size test keeps the closing text from overlapping characters already matched.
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

bool is_any_message(const std::string& message, std::initializer_list<const char*> formats) {
  for (const char* format : formats) {
    if (is_message(message, format)) return true;
  }
  return false;
}

// Each byte takes exactly five characters: " 0x1A 0xff" gives 26 and 255. Nothing after `from` is
// a valid, empty dump. On false, `bytes` keeps what was read so far.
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
  // from_chars takes a sign in any base; hexadecimal here is digits alone.
  if (text.empty() || text.size() > 11 || (base == 16 && text[0] == '-')) return false;
  const char* end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, value, base);
  return read.ec == std::errc() && read.ptr == end && value >= -2147483648LL && value <= 4294967295LL;
}

}  // namespace replay
}  // namespace sim
