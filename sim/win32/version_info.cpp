// The version-information calls, reading the version resource of a real PE file. Windows paths
// map into the simulated machine's drive C; other paths are used as they are.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/sim_state.h"
#include "win32/win32_standin.h"

namespace {

// The error Windows reports for each way the version resource cannot be had.
const struct {
  sim::VersionFileStatus status;
  DWORD error;
} kVersionErrors[] = {
    {sim::VersionFileStatus::kOk, ERROR_SUCCESS},
    {sim::VersionFileStatus::kMissing, ERROR_FILE_NOT_FOUND},
    {sim::VersionFileStatus::kUnreadable, ERROR_ACCESS_DENIED},
    {sim::VersionFileStatus::kTooLarge, ERROR_NOT_ENOUGH_MEMORY},
    {sim::VersionFileStatus::kBadFormat, ERROR_RESOURCE_DATA_NOT_FOUND},  // a file that is no image
    {sim::VersionFileStatus::kNoResourceSection, ERROR_RESOURCE_DATA_NOT_FOUND},
    {sim::VersionFileStatus::kNoVersionType, ERROR_RESOURCE_TYPE_NOT_FOUND},
    {sim::VersionFileStatus::kNoVersionName, ERROR_RESOURCE_NAME_NOT_FOUND},
    {sim::VersionFileStatus::kNoVersionLanguage, ERROR_RESOURCE_LANG_NOT_FOUND},
    {sim::VersionFileStatus::kBadVersionBlock, ERROR_INVALID_DATA},
};

DWORD error_of(sim::VersionFileStatus status) {
  for (const auto& known : kVersionErrors) {
    if (known.status == status) return known.error;
  }
  return ERROR_GEN_FAILURE;
}

// Reads the version resource of the named file; false with the last error set.
bool load_version_resource(LPCSTR file_name, std::vector<std::uint8_t>& resource) {
  if (file_name == nullptr || file_name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string dir;
  const bool has_dir = sim::machine_dir_from_env(dir);
  const bool drive_path = std::isalpha(static_cast<unsigned char>(file_name[0])) != 0 && file_name[1] == ':';
  std::string host_path;
  if ((drive_path && !has_dir) || !sim::map_windows_path(dir, file_name, host_path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const sim::VersionFileStatus status = sim::read_version_resource_file(host_path, resource);
  if (status != sim::VersionFileStatus::kOk) {
    SetLastError(error_of(status));
    return false;
  }
  return true;
}

// A sub-block naming the root: "\" (any number of backslashes) or the empty text.
bool names_root(LPCSTR sub_block) {
  for (const char* c = sub_block; *c != '\0'; ++c) {
    if (*c != '\\') return false;
  }
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  std::vector<std::uint8_t> resource;
  if (!load_version_resource(file_name, resource)) return 0;
  return static_cast<DWORD>(resource.size());
}

// Unlike Windows, a buffer shorter than the resource is refused rather than filled with a cut
// block whose own length would then point past the buffer.
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD length, LPVOID data) {
  static_cast<void>(handle);  // ignored, as on Windows
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::uint8_t> resource;
  if (!load_version_resource(file_name, resource)) return FALSE;
  if (resource.size() > length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, resource.data(), resource.size());
  return TRUE;
}

// Only the root block is needed here: its value is the VS_FIXEDFILEINFO. The block is trusted
// to be what GetFileVersionInfoA returned, whose length was checked against the resource.
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length) {
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!names_root(sub_block)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const std::size_t block_length = static_cast<std::size_t>(bytes[0]) | (static_cast<std::size_t>(bytes[1]) << 8);
  std::size_t value_offset = 0;
  std::size_t value_length = 0;
  if (!sim::find_root_value(bytes, block_length, value_offset, value_length)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<std::uint8_t*>(bytes + value_offset);
  *length = static_cast<UINT>(value_length);
  return TRUE;
}
