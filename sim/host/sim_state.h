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

// The machine loaded under the state file's lock, which it holds until it is destroyed: one
// load, any number of changes, and save() writes them back. Its buffer comes from, and returns
// to, a spare kept per thread, so loading again costs no allocation. While one is held, nobody
// (this process included) can take the lock: do not load, save or update the same machine then.
class HeldMachine {
 public:
  explicit HeldMachine(const std::string& dir);
  ~HeldMachine();
  HeldMachine(const HeldMachine&) = delete;
  HeldMachine& operator=(const HeldMachine&) = delete;
  // False when the lock could not be taken or the machine could not be loaded.
  bool loaded() const { return loaded_; }
  Machine& machine() { return *machine_; }
  bool save() const;

 private:
  std::string dir_;
  StateLock lock_;
  std::unique_ptr<Machine> machine_;
  bool loaded_;
};

// Loads, lets `change` modify, and saves the machine under one lock. False when the machine
// cannot be loaded or saved.
template <typename Change>
bool update_machine(const std::string& dir, Change&& change) {
  HeldMachine held(dir);
  if (!held.loaded()) return false;
  change(held.machine());
  return held.save();
}

// The board of the machine in `dir`, read without the lock (a save replaces the file whole, so
// this sees one machine or the next). False when there is no machine of this format.
bool peek_machine_board(const std::string& dir, uint32_t& board);

// Maps a Windows path such as c:\windows\system32\drivers\kmdfulpmc.sys onto
// <dir>/drive_c/windows/system32/drivers/kmdfulpmc.sys (drive letter and separators folded to
// lower case and '/'). Relative paths stay as they are. False for a path it cannot map.
bool map_windows_path(const std::string& dir, const std::string& windows_path, std::string& host_path);

}  // namespace sim
