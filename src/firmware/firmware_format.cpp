// The firmware text must begin with the address line of the main flash, "@8000".
#include <cstring>

#include "common/logging.h"
#include "firmware/firmware_format.h"

namespace {

// Whether the text's first line holds nothing but blanks and tabs before its line end (LF, CR LF
// or CR).
bool first_line_is_blank(const char* fw_text, std::uint32_t fw_length) {
  std::uint32_t i = 0;
  while (i < fw_length && (fw_text[i] == ' ' || fw_text[i] == '\t')) ++i;
  return i < fw_length && (fw_text[i] == '\n' || fw_text[i] == '\r');
}

}  // namespace

bool check_firmware_format(const char* fw_text, std::uint32_t fw_length, const char* file_name) {
  static const char kStart[] = "@8000";
  const std::uint32_t start_length = sizeof kStart - 1u;
  if (fw_length >= start_length && std::memcmp(fw_text, kStart, start_length) == 0) return true;
  // A blank first line is the likeliest slip of an editor; the message says where to look.
  if (first_line_is_blank(fw_text, fw_length)) {
    logger->error("Update failed: %v format is invalid: line 1 is blank, the text must begin with @8000", file_name);
  } else {
    logger->error("Update failed: %v format is invalid", file_name);
  }
  return false;
}
