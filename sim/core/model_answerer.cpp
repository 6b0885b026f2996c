/*
 * Adapts one Machine to the answerer's callback table: the self pointer paired with the table
 * comes back in each call and is cast to the machine acted on.
 */
#include "core/model_answerer.h"

#include "core/driver_channel.h"
#include "core/ec_devices.h"
#include "core/win32_errors.h"

namespace sim {

namespace {

// Unchecked cast: self must be the Machine address that model_answerer stored beside kModel.
Machine& machine_of(void* self) { return *static_cast<Machine*>(self); }

uint32_t model_board(void* self) { return machine_of(self).board; }

// Only the interface of the machine's own board exists.
uint32_t model_open(void* self, uint32_t opened_board) {
  Machine& m = machine_of(self);
  // Returns before machine_open, so an open for another board leaves the machine's counters and
  // fault rules untouched.
  if (opened_board != m.board) return SIM_ERROR_FILE_NOT_FOUND;
  return machine_open(m);
}

uint32_t model_request(void* self, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                       uint32_t* bytes_returned) {
  return machine_ioctl(machine_of(self), in, in_length, out, out_capacity, bytes_returned);
}

uint32_t model_close(void* self) { return machine_close(machine_of(self)); }

int32_t model_switch(void* self, const char* class_guid, const char* instance_path, uint32_t enable) {
  return machine_switch_device(machine_of(self), class_guid, instance_path, enable != 0);
}

// Filled by position, so the order must follow the fields of sim_answerer_kind.
const sim_answerer_kind kModel = {model_board, model_open, model_request, model_close, model_switch};

}  // namespace

sim_answerer model_answerer(Machine& machine) { return {&kModel, &machine}; }

}  // namespace sim
