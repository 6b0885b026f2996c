// One complete firmware update of the EC through its bootloader, with up to five tries.
#pragma once

#include <cstdint>

std::int32_t run_update_sequence(const char* fw_text, std::uint32_t fw_length);

// Writes 0xA504 to PMMCTL0 so the EC restarts; 0 when the packet was sent, 1 otherwise.
std::int32_t apply_sw_bor_reset();
