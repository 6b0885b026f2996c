// The Windows folder and the current directory. The Windows folder is c:\windows of the simulated
// machine, given as the Linux path it lies at, so that it compares with the current directory,
// which is the process's own. It is not made when missing: nothing can lie in it then.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "host/sim_state.h"
#include "win32/standin_text.h"
#include "win32/win32_standin.h"

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  std::string dir;
  std::string host_path;
  if (!sim::machine_dir_from_env(dir) || !sim::map_windows_path(dir, "C:\\windows", host_path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The machine's folder may be named through a link; the current directory never is.
  char resolved[PATH_MAX];
  return give_wide_path(::realpath(host_path.c_str(), resolved) != nullptr ? resolved : host_path, MB_ERR_INVALID_CHARS,
                        buffer, size);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char path[PATH_MAX];
  if (::getcwd(path, sizeof path) == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return give_wide_path(path, MB_ERR_INVALID_CHARS, buffer, size);
}
