// The CRC that protects bootloader packets and frames and verifies programmed blocks.
#include "bsl/bsl_packet.h"

std::uint16_t bsl_crc16_step(std::uint16_t crc, std::uint8_t byte) {
  crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint16_t>(byte) << 8));
  for (int bit = 0; bit < 8; ++bit) {
    if ((crc & 0x8000u) != 0u) {
      crc = static_cast<std::uint16_t>((crc << 1) ^ 0x1021u);
    } else {
      crc = static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::uint16_t bsl_crc16(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint16_t crc = 0xFFFFu;
  for (std::uint32_t i = 0; i < count; ++i) {
    crc = bsl_crc16_step(crc, bytes[i]);
  }
  return crc;
}
