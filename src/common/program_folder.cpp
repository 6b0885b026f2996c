/*
 * Gets the running program's full path from the platform and cuts it in place after its last
 * separator.
 */
#include "common/program_folder.h"

DWORD program_folder(wchar_t (&path)[kMaxProgramPath]) {
  const DWORD length = GetModuleFileNameW(nullptr, path, kMaxProgramPath);
  if (length == 0) return 0;
  // A cut path names another file.
  if (length >= kMaxProgramPath) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD folder_end = length;
  while (folder_end > 0 && path[folder_end - 1] != L'\\' && path[folder_end - 1] != L'/') --folder_end;
  if (folder_end == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // For C:\a\b.exe folder_end is 5, so the zero overwrites the b.
  path[folder_end] = L'\0';
  return folder_end;
}
