// GetBinaryTypeW as far as the system asks it: whether a file is a program this process could
// start. Here that is what /bin/sh would run: a file (a link followed), not a folder, that this
// user may execute.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "win32/standin_paths.h"
#include "win32/win32_standin.h"

BOOL GetBinaryTypeW(LPCWSTR application_name, LPDWORD binary_type) {
  std::string path;
  if (binary_type == nullptr || !host_path_of(application_name, path)) return FALSE;
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) {
    SetLastError(error_of_errno(errno));
    return FALSE;
  }
  if (S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
  *binary_type = SCS_64BIT_BINARY;
  return TRUE;
}
