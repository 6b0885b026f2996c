// Where the simulated machine lives between runs: a directory named by ULPMC_SIM_DIR holding
// the machine's state file, so consecutive processes see the same machine.
#pragma once

#include <memory>
#include <string>

#include "core/ec_machine.h"

namespace sim {

// File names inside the machine directory.
constexpr const char* kStateFileName = "machine.bin";
constexpr const char* kHandleLockName = "ec.handle";  // held while an EC exchange is open
constexpr const char* kDriveRoot = "drive_c";         // c:\ maps to <dir>/drive_c/

// The machine directory from ULPMC_SIM_DIR; false when the variable is missing or empty.
bool machine_dir_from_env(std::string& dir);

// Loads the machine from <dir>/machine.bin; false when it is missing, unreadable or of
// another format. Saves it back atomically. Both take the state file's lock for their call.
bool load_machine(const std::string& dir, Machine& machine);
bool save_machine(const std::string& dir, const Machine& machine);

// The same without taking the lock, for callers that hold it already.
bool load_machine_locked(const std::string& dir, Machine& machine);
bool save_machine_locked(const std::string& dir, const Machine& machine);

// Holds the state file's lock for a read-modify-write; released when destroyed.
class StateLock {
 public:
  explicit StateLock(const std::string& dir);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Loads, lets `change` modify, and saves the machine under one lock. False when the machine
// cannot be loaded or saved.
template <typename Change>
bool update_machine(const std::string& dir, Change&& change) {
  StateLock lock(dir);
  if (!lock.held()) return false;
  std::unique_ptr<Machine> machine(new Machine());
  if (!load_machine_locked(dir, *machine)) return false;
  change(*machine);
  return save_machine_locked(dir, *machine);
}

// Maps a Windows path such as c:\windows\system32\drivers\kmdfulpmc.sys onto
// <dir>/drive_c/windows/system32/drivers/kmdfulpmc.sys (drive letter and separators folded to
// lower case and '/'). Relative paths stay as they are. False for a path it cannot map.
bool map_windows_path(const std::string& dir, const std::string& windows_path, std::string& host_path);

}  // namespace sim
