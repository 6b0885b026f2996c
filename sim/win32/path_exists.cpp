#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "host/sim_state.h"
#include "win32/standin_text.h"
#include "win32/win32_standin.h"

BOOL PathFileExistsW(LPCWSTR path) {
  std::string narrow;
  if (!utf8_of_wide(path, narrow)) return FALSE;

  // Drive paths live inside the simulated machine; relative paths resolve against the current directory.
  std::string host_path = narrow;
  std::string dir;
  if (host_path.size() >= 2 && host_path[1] == ':') {
    if (!sim::machine_dir_from_env(dir) || !sim::map_windows_path(dir, narrow, host_path)) return FALSE;
  }
  struct stat info = {};
  return ::stat(host_path.c_str(), &info) == 0 ? TRUE : FALSE;
}
