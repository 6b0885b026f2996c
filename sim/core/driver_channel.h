// The driver's side of the EC channel: one exclusive handle per exchange, IOCTL_XFER_ULPMC
// carrying register requests to the application or packets to the bootloader.
#pragma once

#include <stdint.h>

#include "core/ec_machine.h"

namespace sim {

// The channel as the driver sees it. Each returns 0 on success or a Win32 error code.
uint32_t machine_open(Machine& m);
uint32_t machine_ioctl(Machine& m, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                       uint32_t* bytes_returned);
uint32_t machine_close(Machine& m);

}  // namespace sim
