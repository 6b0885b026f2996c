// Names and number formats shared by the ulpmc-sim subcommands.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "tools/ulpmc_sim_commands.h"

namespace simcli {

namespace {

const char* const kFaultNames[sim::kFaultKindCount] = {
    "interface-absent", "open-refused", "ioctl-failure", "close-failure", "short-reply",    "ack-byte",
    "bad-crc",          "bad-header",   "message-code",  "write-dropped", "flash-bit-flip",
};

const char* const kDeviceNames[sim::kDeviceCount] = {"battery0", "battery1", "battery2", "touchpanel"};

bool all_digits(const std::string& text, size_t from, bool hex) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool hex_digit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(hex && hex_digit)) return false;
  }
  return true;
}

}  // namespace

void refuse(const std::string& option, const std::string& message) { throw CLI::ValidationError(option, message); }

const char* board_name(uint32_t board) {
  const UlpmcBoardModel* model = ulpmc_board_model(board);
  return model != nullptr ? model->sim_name : "none";
}

const char* board_label(uint32_t board) {
  const char* name = ulpmc_board_name(board);
  return name != nullptr ? name : "none";
}

bool parse_board(const std::string& text, sim::Board& board) {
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

bool parse_device(const std::string& text, uint32_t& device) {
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
    if (text == kDeviceNames[d]) {
      device = d;
      return true;
    }
  }
  return false;
}

const char* fault_name(uint32_t kind) { return kind < sim::kFaultKindCount ? kFaultNames[kind] : "unknown"; }

bool parse_fault(const std::string& text, uint32_t& kind) {
  for (uint32_t k = 0; k < sim::kFaultKindCount; ++k) {
    if (text == kFaultNames[k]) {
      kind = k;
      return true;
    }
  }
  return false;
}

bool parse_number(const std::string& text, uint32_t max, uint32_t& value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!all_digits(text, hex ? 2 : 0, hex)) return false;
  if (text.size() > 20) return false;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
  if (errno != 0 || parsed > max) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool parse_signed(const std::string& text, int32_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint32_t magnitude = 0;
  if (!parse_number(negative ? text.substr(1) : text, negative ? 0x80000000u : 0x7FFFFFFFu, magnitude)) {
    return false;
  }
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

bool parse_version(const std::string& text, uint16_t& major, uint16_t& minor) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  const std::string first = text.substr(0, dot);
  const std::string second = text.substr(dot + 1);
  uint32_t a = 0;
  uint32_t b = 0;
  if (!all_digits(first, 0, false) || !all_digits(second, 0, false)) return false;
  if (!parse_number(first, 0xFFFFu, a) || !parse_number(second, 0xFFFFu, b)) return false;
  major = static_cast<uint16_t>(a);
  minor = static_cast<uint16_t>(b);
  return true;
}

}  // namespace simcli
