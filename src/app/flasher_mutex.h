// One flasher at a time: two runs talking to the EC at once interleave their exchanges, and the
// first would put the batteries back while the second still flashes.
#pragma once

#include <cstdint>

// Takes the machine-wide mutex of the tool (ULPMC_FLASHER_MUTEX_NAME) for the rest of the
// process; the operating system releases it when the process ends, however it ends. 0, or 8
// after logging that another run holds it (or that it cannot be had at all).
std::int32_t take_flasher_mutex();
