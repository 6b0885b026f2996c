// The one machine of the driver, kept in its image: the model never allocates, and a machine is
// far too big for a kernel stack.
#include "sim_bridge.h"

#include <stddef.h>
#include <string.h>

#include "core/ec_machine.h"
#include "core/model_answerer.h"
#include "core/win32_errors.h"

namespace {

sim::Machine machine;

uint32_t read_u32(const uint8_t* bytes, size_t offset) {
  uint32_t value = 0;
  memcpy(&value, bytes + offset, sizeof value);
  return value;
}

}  // namespace

void sim_bridge_init(void) { sim::machine_init(machine, sim::kBoardNone); }

struct sim_answerer sim_bridge_model(void) {
  return sim::model_answerer(machine);
}

uint32_t sim_bridge_upload(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length != sizeof(sim::Machine)) return SIM_ERROR_BAD_LENGTH;
  // Checked before the copy, so a bad upload leaves the running machine alone. The pending reply
  // length is used as a copy length by the model, so it must fit its buffer.
  if (read_u32(bytes, offsetof(sim::Machine, magic)) != sim::kMachineMagic ||
      read_u32(bytes, offsetof(sim::Machine, format)) != sim::kMachineFormat ||
      read_u32(bytes, offsetof(sim::Machine, board)) > ULPMC_BOARD_COUNT ||
      read_u32(bytes, offsetof(sim::Machine, bsl) + offsetof(sim::BootloaderState, reply_length)) >
          sizeof machine.bsl.reply) {
    return SIM_ERROR_INVALID_DATA;
  }
  memcpy(&machine, bytes, sizeof machine);
  // The driver forgets every handle on an upload, so none may hold the new machine.
  machine.handle_open = 0;
  machine.exchange_faults = 0;
  return 0;
}

uint32_t sim_bridge_download(uint8_t* out, uint32_t capacity, uint32_t* bytes_returned) {
  *bytes_returned = 0;
  if (out == nullptr || capacity < sizeof machine) return SIM_ERROR_INSUFFICIENT_BUFFER;
  memcpy(out, &machine, sizeof machine);
  *bytes_returned = static_cast<uint32_t>(sizeof machine);
  return 0;
}
