// The running program's path and the console's output code page.
#include <unistd.h>

#include "win32/win32_standin.h"

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  if (module != nullptr || file_name == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  path[length] = '\0';
  const int needed = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (needed <= 0) return 0;
  // As on Windows: a path that does not fit is cut to size - 1 characters and size is returned.
  if (static_cast<DWORD>(needed) > size) {
    wchar_t whole[sizeof path];
    MultiByteToWideChar(CP_UTF8, 0, path, -1, whole, static_cast<int>(sizeof path));
    for (DWORD i = 0; i + 1 < size; ++i) file_name[i] = whole[i];
    file_name[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  MultiByteToWideChar(CP_UTF8, 0, path, -1, file_name, static_cast<int>(size));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(needed - 1);
}

UINT GetConsoleOutputCP() { return CP_UTF8; }

BOOL SetConsoleOutputCP(UINT code_page) {
  if (code_page != CP_UTF8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
