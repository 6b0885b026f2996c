#include "host/model_on_disk.h"

#include <cstdio>

#include "core/model_answerer.h"
#include "core/win32_errors.h"

namespace sim {

namespace {

ModelOnDisk& model_of(void* self) { return *static_cast<ModelOnDisk*>(self); }

uint32_t disk_board(void* self) { return model_of(self).board(); }

uint32_t disk_open(void* self, uint32_t board) { return model_of(self).open(board); }

uint32_t disk_request(void* self, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                      uint32_t* bytes_returned) {
  return model_of(self).request(in, in_length, out, out_capacity, bytes_returned);
}

uint32_t disk_close(void* self) { return model_of(self).close(); }

int32_t disk_switch(void* self, const char* class_guid, const char* instance_path, uint32_t enable) {
  return model_of(self).switch_device(class_guid, instance_path, enable);
}

const sim_answerer_kind kModelOnDisk = {disk_board, disk_open, disk_request, disk_close, disk_switch};

}  // namespace

sim_answerer ModelOnDisk::answerer() { return {&kModelOnDisk, this}; }

// The saved machine tells whether this interface exists; a save replaces the file whole, so it
// can be read without the state lock, which the holder of an open handle keeps.
uint32_t ModelOnDisk::board() const {
  uint32_t board = kBoardNone;
  if (!peek_machine_board(dir_, board)) return kBoardNone;
  return board;
}

uint32_t ModelOnDisk::open(uint32_t board) {
  held_.reset(new HeldMachine(dir_));
  if (!held_->loaded() || held_->machine().board != board) {
    held_.reset();
    return SIM_ERROR_FILE_NOT_FOUND;
  }
  Machine& machine = held_->machine();
  machine.handle_open = 0;  // the handle lock proves no handle is open; a crashed process may have left it set
  const sim_answerer model = model_answerer(machine);
  const uint32_t error = model.kind->open(model.self, board);
  if (error == 0) return 0;
  // A refused open still counts as an exchange of the machine.
  const bool saved = held_->save();
  held_.reset();
  return saved ? error : SIM_ERROR_GEN_FAILURE;
}

uint32_t ModelOnDisk::request(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                              uint32_t* bytes_returned) {
  if (!held_) return SIM_ERROR_INVALID_HANDLE;
  const sim_answerer model = model_answerer(held_->machine());
  return model.kind->request(model.self, in, in_length, out, out_capacity, bytes_returned);
}

uint32_t ModelOnDisk::close() {
  if (!held_) return SIM_ERROR_INVALID_HANDLE;
  const sim_answerer model = model_answerer(held_->machine());
  const uint32_t error = model.kind->close(model.self);
  const bool saved = held_->save();
  held_.reset();
  return saved ? error : SIM_ERROR_GEN_FAILURE;
}

int32_t ModelOnDisk::switch_device(const char* class_guid, const char* instance_path, uint32_t enable) {
  int32_t status = 0;
  const bool saved = update_machine(dir_, [&](Machine& machine) {
    const sim_answerer model = model_answerer(machine);
    status = model.kind->switch_device(model.self, class_guid, instance_path, enable);
  });
  if (saved) return status;
  std::fprintf(stderr, "PnpSwitch.exe: no machine in %s\n", dir_.c_str());
  return SIM_SWITCH_NO_MACHINE;
}

}  // namespace sim
