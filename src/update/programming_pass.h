// The programming pass: every block of the firmware text written and verified by its CRC.
#pragma once

#include <cstdint>

// Walks the text from its first byte; writes each block with CMD_RX_DATA_BLOCK (up to 5 attempts)
// and checks it with CMD_CRC_CHECK. Prints a dot per attempt and a line feed at the end.
// 0 when every block was verified and the walk reached the end of the text; 9 when the bootloader
// refused the firmware; 1 for any other failure before the end of the text; otherwise the
// result of the failing step of the last block.
std::int32_t program_firmware(const char* fw_text, std::uint32_t fw_length);
