// The CRC that protects bootloader packets and frames and verifies programmed blocks.
#pragma once

#include <cstdint>

// CRC-16-CCITT as the BSL computes it: polynomial 0x1021, initial 0xFFFF, MSB first, no final XOR.
std::uint16_t bsl_crc16(const std::uint8_t* bytes, std::uint32_t count);

// One byte of that CRC, for callers that compute it while they copy (start with 0xFFFF).
std::uint16_t bsl_crc16_step(std::uint16_t crc, std::uint8_t byte);
