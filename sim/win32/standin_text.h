// Inside the stand-in only: a wide text as the UTF-8 bytes of a Linux path or command line, and a
// Linux path handed back as wide text.
#pragma once

#include <string>

#include "win32/win32_standin.h"

// False (last error set) when the text holds no valid characters or is null.
inline bool utf8_of_wide(const wchar_t* wide, std::string& utf8) {
  utf8.clear();
  if (wide == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string text(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &text[0], length, nullptr, nullptr) != length) {
    return false;
  }
  text.pop_back();  // the terminating zero
  utf8 = text;
  return true;
}

// The UTF-8 path as wide text into `buffer` of `size` units, as the calls that give a path answer:
// its length when it fits, else the size it needs (terminator included); 0 (last error set) when
// `flags` (MB_ERR_INVALID_CHARS) refuses what it holds.
inline DWORD give_wide_path(const std::string& path, DWORD flags, LPWSTR buffer, DWORD size) {
  const int needed = MultiByteToWideChar(CP_UTF8, flags, path.c_str(), -1, nullptr, 0);
  if (needed <= 0) return 0;
  if (buffer == nullptr || static_cast<DWORD>(needed) > size) return static_cast<DWORD>(needed);
  MultiByteToWideChar(CP_UTF8, flags, path.c_str(), -1, buffer, static_cast<int>(size));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(needed - 1);  // without the terminating zero
}
