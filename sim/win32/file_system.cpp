// Folders and files by path, as the system keeps its record of disabled devices: drive paths lie
// inside the simulated machine (see standin_paths.h), other paths are used as they are.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "win32/standin_paths.h"
#include "win32/standin_security.h"
#include "win32/win32_standin.h"

namespace {

// The search handles FindFirstFileW gave out and FindClose has not taken back.
std::mutex searches_mutex;
std::set<HANDLE>& searches() {
  static std::set<HANDLE> open_searches;
  return open_searches;
}

// The attributes of what stands at `path` itself; INVALID_FILE_ATTRIBUTES (last error set) for
// nothing there. A symbolic link stands for a reparse point (a junction or a link on Windows).
DWORD attributes_of(const std::string& path) {
  struct stat info = {};
  if (::lstat(path.c_str(), &info) != 0) {
    SetLastError(error_of_errno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISLNK(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target = {};
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  }
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR file_name) {
  std::string path;
  if (!host_path_of(file_name, path)) return INVALID_FILE_ATTRIBUTES;
  return attributes_of(path);
}

HANDLE FindFirstFileW(LPCWSTR file_name, WIN32_FIND_DATAW* find_data) {
  std::string path;
  if (find_data == nullptr || !host_path_of(file_name, path)) return INVALID_HANDLE_VALUE;
  if (path.find_first_of("*?") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;
  *find_data = WIN32_FIND_DATAW{};
  find_data->dwFileAttributes = attributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) find_data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  const std::string::size_type slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, find_data->cFileName, MAX_PATH) <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE search = new char;
  const std::lock_guard<std::mutex> lock(searches_mutex);
  searches().insert(search);
  return search;
}

BOOL FindClose(HANDLE find_file) {
  const std::lock_guard<std::mutex> lock(searches_mutex);
  if (searches().erase(find_file) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<char*>(find_file);
  return TRUE;
}

// With a descriptor the folder gets the mode its DACL stands for, exactly (no umask, as Windows
// has none), and its owner must be one the process can be; without one, mode 0755.
BOOL CreateDirectoryW(LPCWSTR path_name, void* security_attributes) {
  std::string path;
  if (!host_path_of(path_name, path)) return FALSE;
  mode_t mode = 0755;
  const SECURITY_ATTRIBUTES* attributes = static_cast<const SECURITY_ATTRIBUTES*>(security_attributes);
  if (attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorOwner(attributes->lpSecurityDescriptor, &owner, nullptr) ||
        !GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, nullptr) ||
        !standin::owner_is_own(owner) || !standin::mode_of_dacl(present ? dacl : nullptr, mode)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    SetLastError(error_of_errno(errno));
    return FALSE;
  }
  if (attributes != nullptr && ::chmod(path.c_str(), mode) != 0) {
    SetLastError(error_of_errno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR file_name) {
  std::string path;
  if (!host_path_of(file_name, path)) return FALSE;
  struct stat info = {};
  // Windows deletes no folder this way.
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastError(error_of_errno(errno));
    return FALSE;
  }
  return TRUE;
}

// Renamed within one folder, which is all the system does; the rename itself is atomic, and
// MOVEFILE_WRITE_THROUGH has it on the disk before the call returns.
BOOL MoveFileExW(LPCWSTR existing_file_name, LPCWSTR new_file_name, DWORD flags) {
  std::string from;
  std::string to;
  if (!host_path_of(existing_file_name, from) || !host_path_of(new_file_name, to)) return FALSE;
  struct stat info = {};
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && ::lstat(to.c_str(), &info) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::lstat(to.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    SetLastError(error_of_errno(errno));
    return FALSE;
  }
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    const std::string::size_type slash = to.rfind('/');
    const int folder = ::open(slash == std::string::npos ? "." : to.substr(0, slash + 1).c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }
  return TRUE;
}

int _commit(int fd) { return ::fsync(fd) == 0 ? 0 : -1; }
