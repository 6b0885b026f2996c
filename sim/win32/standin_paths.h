// Inside the stand-in only: where a path the system names lies on Linux, and the Win32 error an
// errno stands for.
#pragma once

#include <errno.h>

#include <string>

#include "host/sim_state.h"
#include "win32/standin_text.h"
#include "win32/win32_standin.h"

// A drive path (c:\...) lies inside the simulated machine named by ULPMC_SIM_DIR, as the driver
// file does; any other path is used as it is. False (last error set) when the text is not valid
// or a drive path has no place (no machine, another drive).
inline bool host_path_of(LPCWSTR path, std::string& host_path) {
  std::string narrow;
  if (!utf8_of_wide(path, narrow)) return false;
  host_path = narrow;
  if (narrow.size() < 2 || narrow[1] != ':') return true;
  std::string dir;
  if (!sim::machine_dir_from_env(dir) || !sim::map_windows_path(dir, narrow, host_path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// The Win32 error an errno stands for; ERROR_GEN_FAILURE for any other.
inline DWORD error_of_errno(int error) {
  static const struct {
    int errno_value;
    DWORD error;
  } kErrors[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND},   {EEXIST, ERROR_ALREADY_EXISTS},
      {EACCES, ERROR_ACCESS_DENIED},  {EPERM, ERROR_ACCESS_DENIED},      {EISDIR, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},   {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const auto& known : kErrors) {
    if (known.errno_value == error) return known.error;
  }
  return ERROR_GEN_FAILURE;
}
