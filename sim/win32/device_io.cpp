// CreateFileW, DeviceIoControl and CloseHandle on the EC interface paths (folders and the token
// are folder_security.cpp's), answered by whoever answers for the machine in ULPMC_SIM_DIR
// (answerers/folder_answerer.h): the EC model on disk, or a
// recorded run being replayed. An open handle holds a lock file, so a second open from any process
// fails as share mode 0 makes it fail on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cwchar>
#include <string>

#include "ulpmc_interface.h"
#include "answerers/folder_answerer.h"
#include "core/answerer.h"
#include "host/sim_state.h"
#include "win32/standin_security.h"
#include "win32/win32_standin.h"

namespace {

// One open handle: the interface lock, taken before the open, and the answerer that opened it.
struct SimDevice {
  int handle_lock;
  sim_answerer answerer;
};

// The board whose EC interface path this is; 0 for none.
uint32_t board_of_path(LPCWSTR path) {
  if (path == nullptr) return sim::kBoardNone;
  for (uint32_t board = 1; board <= ULPMC_BOARD_COUNT; ++board) {
    if (std::wcscmp(ulpmc_board_model(board)->interface_path, path) == 0) return board;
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
  (void)security_attributes;
  (void)creation_disposition;
  (void)template_file;
  // A folder (the record's) rather than an EC interface.
  if ((flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) != 0) return standin::open_folder(file_name, desired_access);

  std::string dir;
  const uint32_t board = board_of_path(file_name);
  if (board == sim::kBoardNone || !sim::machine_dir_from_env(dir)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const sim_answerer answerer = sim::folder_answerer(dir);
  if (!sim_answerer_reached_by(answerer, board)) {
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
  const std::uint32_t error = answerer.kind->open(answerer.self, board);
  if (error != ERROR_SUCCESS) {
    release_handle_lock(handle_lock);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return new SimDevice{handle_lock, answerer};
}

BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned, void* overlapped) {
  (void)io_control_code;
  (void)overlapped;
  if (device == nullptr || device == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const sim_answerer& answerer = static_cast<SimDevice*>(device)->answerer;
  std::uint32_t returned = 0;
  const std::uint32_t error =
      answerer.kind->request(answerer.self, static_cast<const std::uint8_t*>(in_buffer), in_buffer_size,
                             static_cast<std::uint8_t*>(out_buffer), out_buffer_size, &returned);
  // A failure keeps the count the answerer gives (a recorded failure's count, 0 from the model).
  if (bytes_returned != nullptr) *bytes_returned = returned;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  BOOL closed = FALSE;
  if (standin::close_handle(object, closed)) return closed;  // a folder or the process token
  if (object == nullptr || object == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SimDevice* sim_device = static_cast<SimDevice*>(object);
  // The answerer lets go of the machine before the interface lock goes, the reverse of the open.
  const std::uint32_t error = sim_device->answerer.kind->close(sim_device->answerer.self);
  const int handle_lock = sim_device->handle_lock;
  delete sim_device;
  release_handle_lock(handle_lock);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
