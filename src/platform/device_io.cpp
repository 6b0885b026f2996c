// CreateFileW, DeviceIoControl and CloseHandle on the EC interface paths, answered by the
// simulated machine in ULPMC_SIM_DIR. Each call loads the machine, lets the EC model act and
// saves it again, so the machine persists between processes. An open handle also holds a lock
// file, so a second open from any process fails as share mode 0 makes it fail on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "host/sim_state.h"
#include "platform/win32_standin.h"
#include "replay/replay_store.h"

namespace {

struct SimDevice {
  std::string dir;
  int handle_lock;
};

struct InterfacePath {
  const wchar_t* path;
  sim::Board board;
};

const InterfacePath kInterfacePaths[] = {
    {L"\\\\.\\ACPI#QVX0009#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}", sim::kBoardCorvo8},
    {L"\\\\.\\ACPI#QVX5172#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}", sim::kBoardTessel6},
    {L"\\\\.\\ACPI#QVX5152#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}", sim::kBoardTessel8},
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

  std::string dir;
  const sim::Board board = board_of_path(file_name);
  sim::Machine probe = {};
  if (board == sim::kBoardNone || !sim::machine_dir_from_env(dir) || !sim::load_machine(dir, probe) ||
      (probe.board != board && !sim::replay::replay_in_use(dir))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  // Share mode 0: nobody else may hold the interface. Other share modes are not asked for.
  const int handle_lock = take_handle_lock(dir);
  if (handle_lock < 0 && share_mode == 0) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }

  std::uint32_t error = ERROR_GEN_FAILURE;
  const bool replaying = sim::replay::replay_in_use(dir);
  if (replaying) error = sim::replay::standin_open(dir, board);
  const bool saved = replaying || sim::update_machine(dir, [&error](sim::Machine& machine) {
    machine.handle_open = 0;  // the lock proves no handle is open; a crashed process may have left it set
    error = sim::machine_open(machine);
  });
  if (!saved || error != ERROR_SUCCESS) {
    if (handle_lock >= 0) release_handle_lock(handle_lock);
    SetLastError(saved ? error : ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  return new SimDevice{dir, handle_lock};
}

BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size,
                     LPVOID out_buffer, DWORD out_buffer_size, LPDWORD bytes_returned, void* overlapped) {
  (void)io_control_code;
  (void)overlapped;
  if (device == nullptr || device == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const SimDevice* sim_device = static_cast<const SimDevice*>(device);
  std::uint32_t error = ERROR_GEN_FAILURE;
  std::uint32_t returned = 0;
  const bool replaying = sim::replay::replay_in_use(sim_device->dir);
  if (replaying) {
    error = sim::replay::standin_ioctl(sim_device->dir, static_cast<const std::uint8_t*>(in_buffer), in_buffer_size,
                                       static_cast<std::uint8_t*>(out_buffer), out_buffer_size, &returned);
    // A recorded failure keeps the count the recording shows.
    if (bytes_returned != nullptr) *bytes_returned = returned;
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
  }
  const bool saved = sim::update_machine(sim_device->dir, [&](sim::Machine& machine) {
    error = sim::machine_ioctl(machine, static_cast<const std::uint8_t*>(in_buffer), in_buffer_size,
                               static_cast<std::uint8_t*>(out_buffer), out_buffer_size, &returned);
  });
  if (bytes_returned != nullptr) *bytes_returned = (saved && error == ERROR_SUCCESS) ? returned : 0;
  if (!saved || error != ERROR_SUCCESS) {
    SetLastError(saved ? error : ERROR_GEN_FAILURE);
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
  std::uint32_t error = ERROR_GEN_FAILURE;
  const bool replaying = sim::replay::replay_in_use(sim_device->dir);
  if (replaying) error = sim::replay::standin_close(sim_device->dir);
  const bool saved = replaying || sim::update_machine(sim_device->dir, [&error](sim::Machine& machine) {
    error = sim::machine_close(machine);
  });
  if (sim_device->handle_lock >= 0) release_handle_lock(sim_device->handle_lock);
  delete sim_device;
  if (!saved || error != ERROR_SUCCESS) {
    SetLastError(saved ? error : ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}
