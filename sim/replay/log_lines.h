// The lines of a ulpmcflash log as the recording reader sees them: logged entries (timestamp,
// level, logger "default", message), the version lines the console form prints between them, and
// the small grammars of the messages that carry bytes and numbers.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace sim {
namespace replay {

struct Entry {
  uint32_t line = 0;  // in the log, from 1
  std::string level;
  std::string message;  // with the lines that follow it when it spans lines
};

// Printed (not logged) version lines of the console form, in order among the entries.
struct Printed {
  size_t before_entry = 0;  // index of the entry that follows the line
  bool is_string = false;
  std::string text;
};

// The entries and printed lines of a whole log text, which ends with a line end.
void split_log(const std::string& text, std::vector<Entry>& entries, std::vector<Printed>& printed);

// The logging set-up line each run begins with, with or without a log.conf.
bool is_run_start(const std::string& message);

bool starts_with(const std::string& s, const char* prefix);

// Whether `message` is one the tool logs with `format` (include/ulpmc_messages.h), each "%v" in it
// standing for a value: the same text for a format without values; with values, the text between
// them the same, a value ending at the first place the text after it follows (the last one at the
// end of the message). The values, in order, into `values` when it is given.
bool is_message(const std::string& message, const char* format, std::vector<std::string>* values = nullptr);

// Whether `message` is one the tool logs with any of `formats`.
bool is_any_message(const std::string& message, std::initializer_list<const char*> formats);

// Whether `message` begins with the text of `format` before its first value (all of it for a
// format without values): a line the tool wrote with that format, even when it is cut or garbled.
bool begins_as(const std::string& message, const char* format);

// Bytes " 0xHH 0xHH ..." from `from` to the end; false when a token is anything else or there are
// more than a step may hold.
bool parse_dump(const std::string& message, size_t from, std::vector<uint8_t>& bytes);

// A whole decimal (or, with base 16, hexadecimal) number filling `text`, within 32 bits.
bool parse_whole(const std::string& text, int base, long long& value);

}  // namespace replay
}  // namespace sim
