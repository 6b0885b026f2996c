// SearchPathW as the system uses it: a program's file name looked for where the command
// interpreter would look, the current directory first, then each folder of PATH. Only that form
// (no folder list, no extension to add) is answered.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "win32/standin_text.h"
#include "win32/win32_standin.h"

namespace {

bool is_regular_file(const std::string& path) {
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The first folder of ".:$PATH" that holds the file, joined with its name; empty when none does.
std::string found_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = std::string(".:") + (path != nullptr ? path : "");
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (is_regular_file(folder + "/" + name)) return folder + "/" + name;
    start = end + 1;
  }
  return std::string();
}

}  // namespace

DWORD SearchPathW(LPCWSTR path, LPCWSTR file_name, LPCWSTR extension, DWORD buffer_length, LPWSTR buffer,
                  LPWSTR* file_part) {
  std::string name;
  if (path != nullptr || extension != nullptr || file_part != nullptr || !utf8_of_wide(file_name, name) ||
      name.empty() || name.find('/') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string found = found_on_path(name);
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return give_wide_path(found, 0, buffer, buffer_length);
}
