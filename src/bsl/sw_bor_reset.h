// Restarting the EC from its bootloader.
#pragma once

#include <cstdint>

// Writes 0xA504 to PMMCTL0 so the EC restarts; 0 when the packet was sent, 1 otherwise.
std::int32_t apply_sw_bor_reset();
