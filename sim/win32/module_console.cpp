// The running program's path and the console's output code page.
#include <filesystem>
#include <string>
#include <system_error>

#include "win32/standin_text.h"
#include "win32/win32_standin.h"

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  if (module != nullptr || file_name == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::error_code error;
  const std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const DWORD length = give_wide_path(path, 0, file_name, size);
  if (length < size) return length;
  // As on Windows: a path that does not fit is cut to size - 1 characters and size is returned.
  std::wstring whole(length, L'\0');
  give_wide_path(path, 0, &whole[0], length);
  whole.copy(file_name, size - 1);
  file_name[size - 1] = L'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

UINT GetConsoleOutputCP() { return CP_UTF8; }

BOOL SetConsoleOutputCP(UINT code_page) {
  if (code_page != CP_UTF8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
