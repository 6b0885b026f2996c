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

struct ModelOnDisk {
  explicit ModelOnDisk(const std::string& folder) : dir(folder) {}
  ModelOnDisk(const ModelOnDisk&) = delete;
  ModelOnDisk& operator=(const ModelOnDisk&) = delete;

  // Answers through this object for as long as it lives. Its open expects the caller to hold the
  // interface's handle lock (win32/device_io.cpp), which proves that no other handle is open.
  sim_answerer answerer();

  std::string dir;
  std::unique_ptr<HeldMachine> held;  // from an open that worked to its close
};

}  // namespace sim
