#include "common/file_open.h"

#include <cstdint>

#include "common/platform.h"

namespace {
// Longer names than this do not open (Windows' own limit without the \\?\ prefix is 260).
constexpr int kMaxWideName = 1024;
}  // namespace

std::FILE* open_regular_file(const char* utf8_name) {
  if (utf8_name == nullptr) return nullptr;
  wchar_t wide_name[kMaxWideName];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_name, -1, wide_name, kMaxWideName) <= 0) {
    return nullptr;
  }
  std::FILE* file = _wfopen(wide_name, L"rb");
  if (file == nullptr) return nullptr;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}
