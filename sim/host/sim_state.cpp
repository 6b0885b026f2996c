// The machine's state file: read and written whole, under an flock on a lock file beside it, and
// replaced whole (host/whole_file.h) so a reader never sees half a machine. Loads go
// into a machine-sized buffer that is kept for the next load rather than allocated each time.
#include "host/sim_state.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "host/whole_file.h"

namespace sim {

namespace {

constexpr const char* kStateLockName = "machine.lock";

std::string state_path(const std::string& dir) { return dir + "/" + kStateFileName; }

// Reads the state file straight into `machine`, which holds garbage when this fails. The file
// holds exactly one machine: it neither ends before one nor goes on after it.
bool read_machine_file(const std::string& dir, Machine& machine) {
  std::FILE* file = std::fopen(state_path(dir).c_str(), "rbe");  // e: closed on exec
  if (file == nullptr) return false;
  const bool ok = std::fread(&machine, sizeof(Machine), 1, file) == 1 && std::fgetc(file) == EOF;
  std::fclose(file);
  return ok && machine.magic == kMachineMagic && machine.format == kMachineFormat;
}

// One machine-sized buffer per thread, handed from one HeldMachine to the next.
thread_local std::unique_ptr<Machine> spare_machine;

std::unique_ptr<Machine> take_machine_buffer() {
  if (spare_machine) return std::move(spare_machine);
  return std::unique_ptr<Machine>(new Machine());
}

void give_back_machine_buffer(std::unique_ptr<Machine> buffer) {
  if (!spare_machine) spare_machine = std::move(buffer);
}

}  // namespace

bool machine_dir_from_env(std::string& dir) {
  const char* value = std::getenv("ULPMC_SIM_DIR");
  if (value == nullptr || value[0] == '\0') return false;
  dir = value;
  return true;
}

StateLock::StateLock(const std::string& dir) : fd_(-1) {
  const std::string path = dir + "/" + kStateLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

StateLock::~StateLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

bool load_machine_locked(const std::string& dir, Machine& machine) {
  // Read into a scratch copy so a bad file leaves the caller's machine untouched.
  std::unique_ptr<Machine> scratch = take_machine_buffer();
  const bool ok = read_machine_file(dir, *scratch);
  if (ok) machine = *scratch;
  give_back_machine_buffer(std::move(scratch));
  return ok;
}

bool save_machine_locked(const std::string& dir, const Machine& machine) {
  std::string error;  // the callers report a machine that cannot be saved in their own words
  return write_whole_file(state_path(dir), &machine, sizeof(Machine), error);
}

bool load_machine(const std::string& dir, Machine& machine) {
  StateLock lock(dir);
  return lock.held() && load_machine_locked(dir, machine);
}

bool save_machine(const std::string& dir, const Machine& machine) {
  StateLock lock(dir);
  return lock.held() && save_machine_locked(dir, machine);
}

HeldMachine::HeldMachine(const std::string& dir)
    : dir_(dir), lock_(dir), machine_(take_machine_buffer()), loaded_(false) {
  loaded_ = lock_.held() && read_machine_file(dir_, *machine_);
}

HeldMachine::~HeldMachine() { give_back_machine_buffer(std::move(machine_)); }

bool HeldMachine::save() const { return loaded_ && save_machine_locked(dir_, *machine_); }

bool peek_machine_board(const std::string& dir, uint32_t& board) {
  std::FILE* file = std::fopen(state_path(dir).c_str(), "rbe");
  if (file == nullptr) return false;
  uint32_t head[3] = {};  // magic, format, board: the first members of Machine
  static_assert(offsetof(Machine, board) == 2 * sizeof(uint32_t), "Machine begins with magic, format, board");
  const bool ok = std::fread(head, sizeof head, 1, file) == 1;
  std::fclose(file);
  if (!ok || head[0] != kMachineMagic || head[1] != kMachineFormat) return false;
  board = head[2];
  return true;
}

}  // namespace sim
