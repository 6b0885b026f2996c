// One complete firmware update of the EC through its bootloader, with up to five tries.
#pragma once

#include <cstdint>

// `information_segments` (InformationSegment bits) are the information segments the text writes:
// each is erased after the mass erase, which leaves information memory alone.
std::int32_t run_update_sequence(const char* fw_text, std::uint32_t fw_length, std::uint32_t information_segments);
