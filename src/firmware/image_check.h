// What can be proved about a firmware text before anything is touched: that the programming pass
// can walk all of it, that every byte fits the EC's address space, and that it gives the EC a
// reset vector to start from after the mass erase.
#pragma once

#include <cstdint>

// Highest address of the MSP430X's 20-bit address space; a packet's 24-bit address field would
// carry more, and the bootloader would write it elsewhere.
constexpr std::uint32_t kHighestEcAddress = 0xFFFFFu;

// 0 when the text can be flashed; otherwise, after logging why: 1 when the walk fails (its own
// error lines, as the programming pass would log them), 10 when a section lies beyond 0xFFFFF
// or the text holds no reset vector (no byte for 0xFFFE or 0xFFFF, or 0xFF for both).
std::int32_t check_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name);
