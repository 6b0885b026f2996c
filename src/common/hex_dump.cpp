#include "common/hex_dump.h"

std::string hex_dump_line(const char* text, const std::uint8_t* bytes, std::uint32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string line(text);
  line.reserve(line.size() + 5u * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    line += " 0x";
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0x0F];
  }
  return line;
}
