// The programming pass: every block of the firmware image written and verified by its CRC.
#pragma once

#include <cstdint>

#include "firmware/firmware_image.h"

// Writes each block of the image that holds bytes in order with CMD_RX_DATA_BLOCK (up to 5
// attempts) and checks it with CMD_CRC_CHECK; a block of none is not sent. Prints a dot per attempt and a line feed at
// the end. 0 when every block was verified; 9 when the bootloader refused the firmware; 1 for any other failure before
// the last block; otherwise the result of the failing step of the last block.
std::int32_t program_firmware(const FirmwareImage& image);
