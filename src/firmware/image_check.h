// What can be proved about a firmware text before anything is touched: that it is TI-TXT by the
// format's grammar, that every byte fits the EC's address space and can be written (and that no
// address line, even one with no bytes after it, stands where the EC has no flash), that each
// byte it gives twice is given the same, and that it gives the EC a reset vector to start from
// after the mass erase.
#pragma once

#include <cstdint>

#include "firmware/firmware_image.h"

// 0 when the text can be flashed, with `image` (value-initialised by the caller, who releases it)
// holding what the update sends. Otherwise 10 (or 4 when memory for the check cannot be had),
// after logging why, and `image` empty.
std::int32_t check_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name,
                                  FirmwareImage& image);
