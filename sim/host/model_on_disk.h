// The EC model of the machine in a folder, as the Linux stand-ins reach it (core/answerer.h). An
// exchange loads the machine at its open and saves it at its close, holding the machine's state
// lock in between, so ulpmc-sim and PnpSwitch.exe see the machine before or after an exchange,
// never in the middle of one, and wait for its end. A switch loads and saves it once.
#pragma once

#include <memory>
#include <string>

#include "core/answerer.h"
#include "host/sim_state.h"

namespace sim {

class ModelOnDisk {
 public:
  explicit ModelOnDisk(const std::string& dir) : dir_(dir) {}
  ModelOnDisk(const ModelOnDisk&) = delete;
  ModelOnDisk& operator=(const ModelOnDisk&) = delete;

  // Answers through this object for as long as it lives. Its open expects the caller to hold the
  // interface's handle lock (win32/device_io.cpp), which proves that no other handle is open.
  sim_answerer answerer();

  uint32_t board() const;
  uint32_t open(uint32_t board);
  uint32_t request(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                   uint32_t* bytes_returned);
  uint32_t close();
  int32_t switch_device(const char* class_guid, const char* instance_path, uint32_t enable);

 private:
  std::string dir_;
  std::unique_ptr<HeldMachine> held_;  // from an open that worked to its close
};

}  // namespace sim
