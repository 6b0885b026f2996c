// Loading the firmware file.
#pragma once

#include <cstdint>

// Reads the whole file as raw bytes into a new buffer (not terminated). 0, or 4 on any failure.
// On success the caller owns fw_text and releases it with std::free.
std::int32_t load_firmware_file(const char* file_name, char*& fw_text, std::uint32_t& fw_length);
