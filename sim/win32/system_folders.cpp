// The Windows folder and the current directory. The Windows folder is c:\windows of the simulated
// machine, given as the Linux path it lies at, so that it compares with the current directory,
// which is the process's own. It is not made when missing: nothing can lie in it then.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "host/sim_state.h"
#include "win32/win32_standin.h"

namespace {

// The UTF-8 path as UTF-16 into the buffer: its length when it fits, else the size it needs
// (terminator included), as both calls answer; 0 when it is no valid text.
DWORD give_path(const std::string& path, LPWSTR buffer, DWORD size) {
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (needed <= 0) return 0;
  if (buffer == nullptr || static_cast<DWORD>(needed) > size) return static_cast<DWORD>(needed);
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, buffer, static_cast<int>(size));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(needed - 1);
}

}  // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  std::string dir;
  std::string host_path;
  if (!sim::machine_dir_from_env(dir) || !sim::map_windows_path(dir, "C:\\windows", host_path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The machine's folder may be named through a link; the current directory never is.
  char resolved[PATH_MAX];
  return give_path(::realpath(host_path.c_str(), resolved) != nullptr ? resolved : host_path, buffer, size);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char path[PATH_MAX];
  if (::getcwd(path, sizeof path) == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return give_path(path, buffer, size);
}
