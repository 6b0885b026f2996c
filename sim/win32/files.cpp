// The wide C runtime's file opening and the kind of an open file. A drive path (c:\...) lies
// inside the simulated machine, as the driver file does. Like Windows, opening never waits: a
// FIFO is opened without blocking (and then read as usual), and a directory cannot be opened as a
// file at all.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "win32/standin_paths.h"
#include "win32/standin_text.h"
#include "win32/win32_standin.h"

std::FILE* _wfopen(const wchar_t* file_name, const wchar_t* mode) {
  std::string name;
  std::string mode_text;
  if (!host_path_of(file_name, name) || !utf8_of_wide(mode, mode_text)) {
    errno = EINVAL;
    return nullptr;
  }
  // Reading is what needs care; other modes (the record of disabled devices is written "wb") are
  // left to fopen as they are.
  if (mode_text != "rb" && mode_text != "r") return std::fopen(name.c_str(), mode_text.c_str());
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info = {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode_text.c_str());
  if (file == nullptr) ::close(fd);
  return file;
}

int _fileno(std::FILE* stream) { return ::fileno(stream); }

// The handle of a C runtime file is its descriptor; -1 (INVALID_HANDLE_VALUE) for none.
std::intptr_t _get_osfhandle(int fd) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
    errno = EBADF;
    return -1;
  }
  return static_cast<std::intptr_t>(fd);
}

DWORD GetFileType(HANDLE file) {
  const std::intptr_t value = reinterpret_cast<std::intptr_t>(file);
  struct stat info = {};
  if (value < 0 || value > INT32_MAX || ::fstat(static_cast<int>(value), &info) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISDIR(info.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(info.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}
