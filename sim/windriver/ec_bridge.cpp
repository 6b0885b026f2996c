// The one machine of the driver, kept in its image (the model never allocates).
#include "ec_bridge.h"

#include "core/ec_machine.h"

namespace {
sim::Machine machine;
}

void ec_bridge_init(void) { sim::machine_init(machine, sim::kBoardCorvo8); }

uint32_t ec_bridge_open(void) { return sim::machine_open(machine); }

uint32_t ec_bridge_ioctl(const uint8_t* in, uint32_t in_length, uint8_t* out,
                         uint32_t out_capacity, uint32_t* bytes_returned) {
  return sim::machine_ioctl(machine, in, in_length, out, out_capacity, bytes_returned);
}

uint32_t ec_bridge_close(void) { return sim::machine_close(machine); }
