// Windows drive paths inside the machine directory: c:\a\b.sys is <dir>/drive_c/a/b.sys.
#include <cctype>
#include <string>

#include "host/sim_state.h"

namespace sim {

bool map_windows_path(const std::string& dir, const std::string& windows_path, std::string& host_path) {
  const std::string& p = windows_path;
  const bool has_drive = p.size() >= 2 && p[1] == ':';
  if (!has_drive) {
    // Device and UNC paths (\\.\..., \\server\...) are not files of the machine.
    if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) {
      return false;
    }
    host_path = p;
    return true;
  }
  // Only drive C exists; a drive-relative path such as c:foo has no fixed place.
  if (std::tolower(static_cast<unsigned char>(p[0])) != 'c') return false;
  if (p.size() < 3 || (p[2] != '\\' && p[2] != '/')) return false;
  std::string rest = p.substr(3);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  host_path = dir + "/" + kDriveRoot + "/" + rest;
  return true;
}

}  // namespace sim
