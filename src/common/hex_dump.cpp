#include "common/hex_dump.h"

#include <cstdio>

std::string hex_dump(const std::uint8_t* bytes, std::uint32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(5u * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    line += " 0x";
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0x0F];
  }
  return line;
}

std::string hex_number(std::uint32_t value, int min_digits, bool lower) {
  char text[16];
  std::snprintf(text, sizeof text, lower ? "%0*x" : "%0*X", min_digits, static_cast<unsigned>(value));
  return text;
}
