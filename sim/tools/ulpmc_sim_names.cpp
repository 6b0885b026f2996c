// Names and number formats shared by the ulpmc-sim subcommands.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

#include "tools/ulpmc_sim_commands.h"

namespace simcli {

namespace {

// Turns words and numbers typed on the command line into indexes, boards and integers, and turns
// indexes and boards back into words for output. Fault and device names sit in tables where a
// name's position is its index, so one table serves both directions. The parsers return false on
// bad input and write their outputs only on success, which lets callers choose the message. Number
// parsing ends in one strict digit reader that also applies the caller's limit.
const char* const kFaultNames[sim::kFaultKindCount] = {
    "interface-absent", "open-refused", "ioctl-failure", "close-failure", "short-reply",    "ack-byte",
    "bad-crc",          "bad-header",   "message-code",  "write-dropped", "flash-bit-flip",
};

// The position is the index used for Machine::devices, so battery0 is 0 and touchpanel is 3;
// reordering the names would send settings to another device.
const char* const kDeviceNames[sim::kDeviceCount] = {"battery0", "battery1", "battery2", "touchpanel"};

// The index of `text` among `names`; false, leaving `index` alone, when it is none of them.
template <size_t N>
bool find_name(const char* const (&names)[N], const std::string& text, uint32_t& index) {
  const auto found = std::find(std::begin(names), std::end(names), text);
  if (found == std::end(names)) return false;
  index = static_cast<uint32_t>(found - std::begin(names));
  return true;
}

// All of `text` as digits of `base` (no sign, no prefix, no blanks), within `max`.
bool parse_digits(const std::string& text, int base, uint32_t max, uint32_t& value) {
  const char* const end = text.data() + text.size();
  unsigned long long parsed = 0;
  // An unsigned target makes from_chars refuse a minus too. Empty text and values too large for
  // the type return an error, while "12a" stops at the a, short of end, and is refused by the ptr
  // check.
  const std::from_chars_result result = std::from_chars(text.data(), end, parsed, base);
  if (result.ec != std::errc() || result.ptr != end || parsed > max) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace

// Does not return, so a caller needs nothing after it to stop the parse.
void refuse(const std::string& option, const std::string& message) { throw CLI::ValidationError(option, message); }

const char* board_name(uint32_t board) {
  // An unknown board number gives "none" instead of a null pointer, so the result can be printed
  // directly.
  const UlpmcBoardModel* model = ulpmc_board_model(board);
  return model != nullptr ? model->sim_name : "none";
}

const char* board_label(uint32_t board) {
  const char* name = ulpmc_board_name(board);
  return name != nullptr ? name : "none";
}

bool parse_board(const std::string& text, sim::Board& board) {
  // Board numbers run from 1. The match is exact and uses the sim_name that board_name returns, so
  // a board name printed there can be typed back.
  for (uint32_t b = 1; b <= ULPMC_BOARD_COUNT; ++b) {
    if (text == ulpmc_board_model(b)->sim_name) {
      board = static_cast<sim::Board>(b);
      return true;
    }
  }
  return false;
}

std::string board_choices(const char* separator) {
  std::string choices;
  for (uint32_t b = 1; b <= ULPMC_BOARD_COUNT; ++b) {
    if (b > 1) choices += separator;
    choices += ulpmc_board_model(b)->sim_name;
  }
  return choices;
}

const char* device_name(uint32_t device) { return device < sim::kDeviceCount ? kDeviceNames[device] : "unknown"; }

bool parse_device(const std::string& text, uint32_t& device) { return find_name(kDeviceNames, text, device); }

const char* fault_name(uint32_t kind) { return kind < sim::kFaultKindCount ? kFaultNames[kind] : "unknown"; }

bool parse_fault(const std::string& text, uint32_t& kind) { return find_name(kFaultNames, text, kind); }

bool parse_number(const std::string& text, uint32_t max, uint32_t& value) {
  // "0x10" is 16 and "010" is decimal 10. A bare "0x" is too short to count as hexadecimal, so the
  // decimal reader gets it and refuses the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return hex ? parse_digits(text.substr(2), 16, max, value) : parse_digits(text, 10, max, value);
}

bool parse_signed(const std::string& text, int32_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint32_t magnitude = 0;
  // The negative side reaches one further: "-2147483648" is taken, "2147483648" is refused. Only
  // one minus is stripped, so "--5" fails, while "-0x10" gives -16.
  if (!parse_number(negative ? text.substr(1) : text, negative ? 0x80000000u : 0x7FFFFFFFu, magnitude)) {
    return false;
  }
  // Negated in 64 bits because 0x80000000 has no positive int32_t.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

bool parse_version(const std::string& text, uint16_t& major, uint16_t& minor) {
  // Splits at the first dot, so "1.2.3" leaves "2.3" for the second word and is refused, as is an
  // empty half in "1.".
  const size_t dot = text.find('.');
  uint32_t a = 0;
  uint32_t b = 0;
  if (dot == std::string::npos || !parse_digits(text.substr(0, dot), 10, 0xFFFFu, a) ||
      !parse_digits(text.substr(dot + 1), 10, 0xFFFFu, b)) {
    return false;
  }
  major = static_cast<uint16_t>(a);
  minor = static_cast<uint16_t>(b);
  return true;
}

}  // namespace simcli
