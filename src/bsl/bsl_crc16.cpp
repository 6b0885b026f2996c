// The CRC that protects bootloader packets and frames and verifies programmed blocks.
#include "bsl/bsl_crc16.h"

std::uint16_t bsl_crc16_step(std::uint16_t crc, std::uint8_t byte) {
  unsigned reg = static_cast<unsigned>(crc) ^ (static_cast<unsigned>(byte) << 8);
  for (int bit = 0; bit < 8; ++bit) {
    reg = (reg & 0x8000u) != 0u ? (reg << 1) ^ 0x1021u : reg << 1;
  }
  return static_cast<std::uint16_t>(reg & 0xFFFFu);
}

std::uint16_t bsl_crc16(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint16_t crc = 0xFFFFu;
  for (std::uint32_t i = 0; i < count; ++i) {
    crc = bsl_crc16_step(crc, bytes[i]);
  }
  return crc;
}
