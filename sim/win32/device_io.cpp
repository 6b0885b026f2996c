// CreateFileW, DeviceIoControl and CloseHandle on the EC interface paths, answered by the
// simulated machine in ULPMC_SIM_DIR. An exchange (open, I/O control requests, close) loads the
// machine once at the open and saves it once at the close, holding the machine's state lock in
// between, so ulpmc-sim and PnpSwitch.exe see the machine before or after an exchange, never in
// the middle of one, and wait for its end. An open handle also holds a lock file, so a second
// open from any process fails as share mode 0 makes it fail on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "common/ulpmc_interface.h"
#include "core/driver_channel.h"
#include "host/sim_state.h"
#include "replay/replay_store.h"
#include "win32/win32_standin.h"

namespace {

// One open handle: the interface lock, taken first, and the machine loaded for the exchange; or,
// while a recorded run is replayed, the machine directory whose recording answers instead.
struct SimDevice {
  SimDevice(const std::string& machine_dir, int lock, bool replay)
      : dir(machine_dir), handle_lock(lock), replaying(replay), held(replay ? nullptr : new sim::HeldMachine(dir)) {}
  std::string dir;
  int handle_lock;
  bool replaying;
  std::unique_ptr<sim::HeldMachine> held;
};

struct InterfacePath {
  const wchar_t* path;
  sim::Board board;
};

const InterfacePath kInterfacePaths[] = {
    {ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_CORVO8), kBoardCorvo8},
    {ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_TESSEL6), kBoardTessel6},
    {ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_TESSEL8), kBoardTessel8},
};

sim::Board board_of_path(LPCWSTR path) {
  if (path == nullptr) return sim::kBoardNone;
  for (const InterfacePath& known : kInterfacePaths) {
    if (std::wcscmp(known.path, path) == 0) return known.board;
  }
  return sim::kBoardNone;
}

// Fails at once when another handle holds the interface, in this process or another.
int take_handle_lock(const std::string& dir) {
  const std::string lock_path = dir + "/" + sim::kHandleLockName;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void release_handle_lock(int fd) {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file) {
  (void)desired_access;
  (void)security_attributes;
  (void)creation_disposition;
  (void)flags_and_attributes;
  (void)template_file;

  // The saved machine tells whether this interface exists; a save replaces the file whole, so
  // it can be read without the state lock, which the holder of an open handle keeps.
  std::string dir;
  const sim::Board board = board_of_path(file_name);
  std::uint32_t saved_board = sim::kBoardNone;
  if (board == sim::kBoardNone || !sim::machine_dir_from_env(dir)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A recording decides which interfaces exist while it is replayed.
  const bool replaying = sim::replay::replay_in_use(dir);
  if (!replaying && (!sim::peek_machine_board(dir, saved_board) || saved_board != board)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  // Every open of this interface asks for share mode 0, so a handle held elsewhere refuses any
  // second open, whatever share mode that one asks for.
  (void)share_mode;
  const int handle_lock = take_handle_lock(dir);
  if (handle_lock < 0) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }

  if (replaying) {
    const std::uint32_t error = sim::replay::standin_open(dir, board);
    if (error != ERROR_SUCCESS) {
      release_handle_lock(handle_lock);
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    return new SimDevice(dir, handle_lock, true);
  }

  std::unique_ptr<SimDevice> device(new SimDevice(dir, handle_lock, false));
  if (!device->held->loaded() || device->held->machine().board != board) {
    release_handle_lock(handle_lock);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  sim::Machine& machine = device->held->machine();
  machine.handle_open = 0;  // the lock proves no handle is open; a crashed process may have left it set
  const std::uint32_t error = sim::machine_open(machine);
  if (error != ERROR_SUCCESS) {
    // A refused open still counts as an exchange of the machine.
    const bool saved = device->held->save();
    device.reset();
    release_handle_lock(handle_lock);
    SetLastError(saved ? error : ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  return device.release();
}

BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned, void* overlapped) {
  (void)io_control_code;
  (void)overlapped;
  if (device == nullptr || device == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SimDevice* sim_device = static_cast<SimDevice*>(device);
  std::uint32_t returned = 0;
  if (sim_device->replaying) {
    const std::uint32_t error =
        sim::replay::standin_ioctl(sim_device->dir, static_cast<const std::uint8_t*>(in_buffer), in_buffer_size,
                                   static_cast<std::uint8_t*>(out_buffer), out_buffer_size, &returned);
    // A recorded failure keeps the count the recording shows.
    if (bytes_returned != nullptr) *bytes_returned = returned;
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
  }
  const std::uint32_t error =
      sim::machine_ioctl(sim_device->held->machine(), static_cast<const std::uint8_t*>(in_buffer), in_buffer_size,
                         static_cast<std::uint8_t*>(out_buffer), out_buffer_size, &returned);
  if (bytes_returned != nullptr) *bytes_returned = error == ERROR_SUCCESS ? returned : 0;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SimDevice* sim_device = static_cast<SimDevice*>(object);
  std::uint32_t error = ERROR_SUCCESS;
  bool saved = true;
  if (sim_device->replaying) {
    error = sim::replay::standin_close(sim_device->dir);
  } else {
    error = sim::machine_close(sim_device->held->machine());
    saved = sim_device->held->save();
  }
  const int handle_lock = sim_device->handle_lock;
  delete sim_device;  // releases the state lock before the interface lock, the reverse of the open
  release_handle_lock(handle_lock);
  if (!saved || error != ERROR_SUCCESS) {
    SetLastError(saved ? error : ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}
