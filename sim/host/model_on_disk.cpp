#include "host/model_on_disk.h"

#include <cstdio>

#include "core/model_answerer.h"
#include "core/win32_errors.h"

namespace sim {

namespace {

ModelOnDisk& model_of(void* self) { return *static_cast<ModelOnDisk*>(self); }

// The saved machine tells whether this interface exists; a save replaces the file whole, so it
// can be read without the state lock, which the holder of an open handle keeps.
uint32_t disk_board(void* self) {
  uint32_t board = kBoardNone;
  if (!peek_machine_board(model_of(self).dir, board)) return kBoardNone;
  return board;
}

uint32_t disk_open(void* self, uint32_t board) {
  std::unique_ptr<HeldMachine>& held = model_of(self).held;
  held.reset(new HeldMachine(model_of(self).dir));
  if (!held->loaded() || held->machine().board != board) {
    held.reset();
    return SIM_ERROR_FILE_NOT_FOUND;
  }
  Machine& machine = held->machine();
  machine.handle_open = 0;  // the handle lock proves no handle is open; a crashed process may have left it set
  const sim_answerer model = model_answerer(machine);
  const uint32_t error = model.kind->open(model.self, board);
  if (error == 0) return 0;
  // A refused open still counts as an exchange of the machine.
  const bool saved = held->save();
  held.reset();
  return saved ? error : SIM_ERROR_GEN_FAILURE;
}

uint32_t disk_request(void* self, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                      uint32_t* bytes_returned) {
  const std::unique_ptr<HeldMachine>& held = model_of(self).held;
  if (!held) return SIM_ERROR_INVALID_HANDLE;
  const sim_answerer model = model_answerer(held->machine());
  return model.kind->request(model.self, in, in_length, out, out_capacity, bytes_returned);
}

uint32_t disk_close(void* self) {
  std::unique_ptr<HeldMachine>& held = model_of(self).held;
  if (!held) return SIM_ERROR_INVALID_HANDLE;
  const sim_answerer model = model_answerer(held->machine());
  const uint32_t error = model.kind->close(model.self);
  const bool saved = held->save();
  held.reset();
  return saved ? error : SIM_ERROR_GEN_FAILURE;
}

int32_t disk_switch(void* self, const char* class_guid, const char* instance_path, uint32_t enable) {
  int32_t status = 0;
  const bool saved = update_machine(model_of(self).dir, [&](Machine& machine) {
    const sim_answerer model = model_answerer(machine);
    status = model.kind->switch_device(model.self, class_guid, instance_path, enable);
  });
  if (saved) return status;
  std::fprintf(stderr, "PnpSwitch.exe: no machine in %s\n", model_of(self).dir.c_str());
  return SIM_SWITCH_NO_MACHINE;
}

const sim_answerer_kind kModelOnDisk = {disk_board, disk_open, disk_request, disk_close, disk_switch};

}  // namespace

sim_answerer ModelOnDisk::answerer() { return {&kModelOnDisk, this}; }

}  // namespace sim
