// The start every firmware text must have.
#pragma once

#include <cstdint>

// True when the text begins with "@8000"; logs the format error otherwise.
bool check_firmware_format(const char* fw_text, std::uint32_t fw_length, const char* file_name);
