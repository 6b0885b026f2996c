// One complete firmware update of the EC through its bootloader, with up to five tries.
#pragma once

#include <cstdint>

#include "firmware/firmware_image.h"

// Each information segment the image writes is erased after the mass erase, which leaves
// information memory alone; then the image's blocks are written.
std::int32_t run_update_sequence(const FirmwareImage& image);
