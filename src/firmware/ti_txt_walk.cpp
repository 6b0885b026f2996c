// The TI-TXT walk: "@" address lines open sections, hexadecimal pairs are data bytes.
#include "firmware/ti_txt_walk.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging.h"
#include "common/result_codes.h"

std::uint32_t block_address = 0;

namespace {

// Characters an address line holds before its line feed.
constexpr std::uint32_t kAddressLineMax = 7u;

bool skipped(char c) { return c == '\n' || c == '\r' || c == ' ' || c == 'q'; }

// Base-16 value of a short text by strtoul's rules (white space, sign, 0x prefix, stops at the
// first non-digit, no digit gives 0).
std::uint32_t hex_value(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16)); }

// Reads the address line whose '@' stands at `at`; on success `at` moves past its line feed.
bool read_address_line(const char* fw_text, std::uint32_t fw_length, std::uint32_t& at, std::uint32_t& address) {
  char digits[kAddressLineMax + 1u] = {};
  std::uint32_t digit_count = 0;
  bool line_end_seen = false;  // a CR ends the address, though it still uses one of the places
  std::uint32_t used = 0;
  for (;;) {
    if (fw_length - at - 1u <= used) {  // at < fw_length, so this cannot wrap
      logger->error("Tried to point outside file buffer\n");
      return false;
    }
    const std::uint32_t position = at + 1u + used;
    const char c = fw_text[position];
    if (c == '\n') {
      at = position + 1u;
      break;
    }
    if (used == kAddressLineMax) {
      logger->error("Address line too long at offset %v", at);
      return false;
    }
    if (c == '\r') {
      line_end_seen = true;
    } else if (!line_end_seen) {
      digits[digit_count++] = c;
    }
    ++used;
  }
  address = hex_value(digits);
  char text[32];
  std::snprintf(text, sizeof text, "@ Address 0x%04X", static_cast<unsigned>(address));
  logger->trace("%v", text);
  return true;
}

}  // namespace

std::uint32_t firmware_text_end(const char* fw_text, std::uint32_t fw_length) {
  std::uint32_t end = fw_length;
  while (end > 0u && (fw_text[end - 1u] == ' ' || fw_text[end - 1u] == '\r' || fw_text[end - 1u] == '\n')) {
    --end;
  }
  if (end > 0u && fw_text[end - 1u] == '\x1A') return end - 1u;
  return fw_length;
}

std::int32_t next_firmware_block(const char* fw_text, std::uint32_t fw_length, std::uint32_t& current_file_index,
                                 std::uint32_t& address, std::uint8_t* data, std::uint16_t& count) {
  if (current_file_index >= fw_length) {
    logger->error("current_file_index >= fw_length\n");
    return kResultPacketNotBuilt;
  }
  const std::uint32_t start = current_file_index;
  const bool opens_section = fw_text[start] == '@';
  std::uint32_t at = start;
  std::uint32_t section_address = 0;
  std::uint16_t gathered = 0;

  while (gathered < kFirmwareBlockSize) {
    const char c = fw_text[at];
    if (c == '@') {
      if (at != start) {
        break;  // the next section; the next step begins on it
      }
      if (!read_address_line(fw_text, fw_length, at, section_address)) {
        return kResultPacketNotBuilt;
      }
    } else if (skipped(c)) {
      ++at;
    } else {
      // A pair is this character and the next, whatever that is; a lone last character is
      // read on its own.
      char pair[3] = {c, '\0', '\0'};
      if (at + 1u < fw_length) {
        pair[1] = fw_text[at + 1u];
        at += 2u;
      } else {
        at += 1u;
      }
      data[gathered++] = static_cast<std::uint8_t>(hex_value(pair) & 0xFFu);
    }
    if (at >= fw_length) {
      break;
    }
  }

  current_file_index = at;
  count = gathered;
  block_address = opens_section ? section_address : block_address + kFirmwareBlockSize;
  address = block_address;
  return kResultSuccess;
}
