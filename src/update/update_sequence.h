// One complete firmware update of the EC through its bootloader, with up to five tries.
#pragma once

#include <cstdint>

std::int32_t run_update_sequence(const char* fw_text, std::uint32_t fw_length);
