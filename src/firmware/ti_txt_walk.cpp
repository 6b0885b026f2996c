// The TI-TXT walk: "@" address lines open sections, pairs of hexadecimal digits are data bytes.
#include "firmware/ti_txt_walk.h"

#include <cstdio>

#include "common/logging.h"

namespace {

constexpr char kEndOfFile = '\x1A';

// The text as the walk reads it: a position and its line, moved together.
struct Cursor {
  const char* text;
  std::uint32_t length;
  std::uint32_t index;
  std::uint32_t line;

  bool at_end() const { return index >= length; }
  char peek() const { return text[index]; }
  // Steps over a line end at the position (LF, CR LF or CR); false when there is none.
  bool skip_line_end() {
    if (at_end()) return false;
    if (peek() == '\n') {
      ++index;
    } else if (peek() == '\r') {
      ++index;
      if (!at_end() && peek() == '\n') ++index;
    } else {
      return false;
    }
    ++line;
    return true;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool fail(TiTxtFault& fault, const Cursor& at, const char* reason) {
  std::snprintf(fault.reason, sizeof fault.reason, "%s", reason);
  fault.line = at.line + 1u;
  return false;
}

// The character shown as it stands when it is printable, by its code otherwise.
bool fail_on_character(TiTxtFault& fault, const Cursor& at) {
  const unsigned char c = static_cast<unsigned char>(at.peek());
  if (c >= 0x21u && c <= 0x7Eu) {
    std::snprintf(fault.reason, sizeof fault.reason, "unexpected character '%c'", c);
  } else {
    std::snprintf(fault.reason, sizeof fault.reason, "unexpected character 0x%02X", static_cast<unsigned>(c));
  }
  fault.line = at.line + 1u;
  return false;
}

// Reads the address line whose '@' is at the cursor, up to and including its line end (or the
// end of the text).
bool read_address_line(Cursor& at, std::uint32_t& address, TiTxtFault& fault) {
  ++at.index;  // the '@'
  std::uint32_t value = 0;
  std::uint32_t digits = 0;
  for (; !at.at_end() && hex_digit_value(at.peek()) >= 0; ++at.index, ++digits) {
    value = value * 16u + static_cast<std::uint32_t>(hex_digit_value(at.peek()));
    if (value > kHighestEcAddress) return fail(fault, at, "address beyond 0xFFFFF");
  }
  if (digits == 0u)
    return at.at_end() ? fail(fault, at, "address line without an address") : fail_on_character(fault, at);
  while (!at.at_end() && is_blank(at.peek())) ++at.index;
  if (!at.at_end() && !at.skip_line_end()) return fail_on_character(fault, at);
  address = value;
  char text[40];
  std::snprintf(text, sizeof text, "@ Address 0x%04X", static_cast<unsigned>(address));
  logger->trace("%v", text);
  return true;
}

// Reads the pair of hexadecimal digits at the cursor; it must stand alone, followed by a blank,
// a line end, an end-of-file byte or the end of the text.
bool read_data_pair(Cursor& at, std::uint8_t& byte, TiTxtFault& fault) {
  const int high = hex_digit_value(at.peek());
  if (at.index + 1u >= at.length || hex_digit_value(at.text[at.index + 1u]) < 0) {
    const char after = at.index + 1u < at.length ? at.text[at.index + 1u] : ' ';
    if (is_blank(after) || is_line_end(after) || after == kEndOfFile) return fail(fault, at, "lone hex digit");
    Cursor there = at;
    ++there.index;
    return fail_on_character(fault, there);
  }
  const int low = hex_digit_value(at.text[at.index + 1u]);
  if (at.index + 2u < at.length) {
    const char after = at.text[at.index + 2u];
    if (hex_digit_value(after) >= 0) return fail(fault, at, "more than two hex digits in a row");
    if (!is_blank(after) && !is_line_end(after) && after != kEndOfFile) {
      Cursor there = at;
      there.index += 2u;
      return fail_on_character(fault, there);
    }
  }
  byte = static_cast<std::uint8_t>(high * 16 + low);
  at.index += 2u;
  return true;
}

// After "q" or 0x1A: only blanks, line ends and further end-of-file bytes may follow.
bool read_tail(Cursor& at, TiTxtFault& fault) {
  ++at.index;  // the end marker itself
  while (!at.at_end()) {
    const char c = at.peek();
    if (is_blank(c) || c == kEndOfFile) {
      ++at.index;
    } else if (!at.skip_line_end()) {
      return fail(fault, at, "text after the end of the firmware");
    }
  }
  return true;
}

}  // namespace

bool next_firmware_block(const char* fw_text, std::uint32_t fw_length, TiTxtWalk& walk, std::uint32_t& address,
                         std::uint8_t* data, std::uint16_t& count, TiTxtFault& fault) {
  Cursor at = {fw_text, fw_length, walk.index, walk.line};
  const std::uint32_t start = walk.index;
  bool opens_section = false;
  bool in_section = walk.in_section;
  bool ended = walk.ended || at.at_end();
  std::uint32_t section_address = 0;
  std::uint8_t gathered_bytes[kFirmwareBlockSize];
  std::uint16_t gathered = 0;

  while (!ended && !at.at_end() && gathered < kFirmwareBlockSize) {
    const char c = at.peek();
    if (c == '@') {
      if (at.index != start) break;  // the next section; the next step begins on it
      if (!read_address_line(at, section_address, fault)) return false;
      opens_section = true;
      in_section = true;
    } else if (is_blank(c)) {
      ++at.index;
    } else if (is_line_end(c)) {
      at.skip_line_end();
    } else if (c == 'q' || c == kEndOfFile) {
      if (!read_tail(at, fault)) return false;
      ended = true;
    } else if (hex_digit_value(c) >= 0) {
      if (!in_section) return fail(fault, at, "data before the first address line");
      if (!read_data_pair(at, gathered_bytes[gathered], fault)) return false;
      ++gathered;
    } else {
      return fail_on_character(fault, at);
    }
  }

  for (std::uint16_t i = 0; i < gathered; ++i) data[i] = gathered_bytes[i];
  count = gathered;
  walk.index = at.index;
  walk.line = at.line;
  walk.in_section = in_section;
  walk.opened_section = opens_section;
  walk.ended = ended || at.at_end();
  walk.block_address = opens_section ? section_address : walk.block_address + kFirmwareBlockSize;
  address = walk.block_address;
  return true;
}
