// Inside the stand-in only: a wide text as the UTF-8 bytes of a Linux path or command line.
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
