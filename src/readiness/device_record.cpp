#include "readiness/device_record.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/platform.h"

namespace {

constexpr std::size_t kMaxPath = 1024;
// The tool writes a few dozen bytes; of a longer file only this much is read.
constexpr std::size_t kMaxRecord = 4096;
const char kHeading[] = "# Devices ulpmcflash disabled; its next run enables them again.";

struct RecordPaths {
  wchar_t folder[kMaxPath];
  wchar_t file[kMaxPath];
  wchar_t temporary[kMaxPath];  // written whole, then renamed over the record
  char shown[kMaxPath * 4];     // the record's path for messages, UTF-8
};

// Logs at ERROR or, for anything else, WARNING.
template <typename... Args>
void log_at(el::Level level, const char* format, const Args&... args) {
  if (level == el::Level::Error) {
    logger->error(format, args...);
  } else {
    logger->warn(format, args...);
  }
}

// `first`, a backslash and `second` into `out`; false when it does not fit.
bool join(wchar_t (&out)[kMaxPath], const wchar_t* first, const wchar_t* second) {
  const std::size_t first_length = std::wcslen(first);
  const std::size_t second_length = std::wcslen(second);
  if (first_length + 1 + second_length >= kMaxPath) return false;
  std::wmemcpy(out, first, first_length);
  out[first_length] = L'\\';
  std::wmemcpy(out + first_length + 1, second, second_length + 1);
  return true;
}

// The record's place, under the known folder ProgramData as the system keeps it (not the
// environment variable of that name, which any user can point anywhere). False (logged at
// `level`) when it is not known.
bool record_paths(RecordPaths& paths, el::Level level) {
  PWSTR program_data = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &program_data);
  const bool joined = SUCCEEDED(found) && program_data != nullptr &&
                      join(paths.folder, program_data, ULPMC_RECORD_FOLDER) &&
                      join(paths.file, paths.folder, ULPMC_RECORD_FILE) &&
                      join(paths.temporary, paths.folder, ULPMC_RECORD_FILE L".new") &&
                      WideCharToMultiByte(CP_UTF8, 0, paths.file, -1, paths.shown, static_cast<int>(sizeof paths.shown),
                                          nullptr, nullptr) > 0;
  CoTaskMemFree(program_data);
  if (!joined) {
    char result[16];
    std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(found));
    log_at(level, "Folder ProgramData not found (result %v): no record of disabled devices",
           static_cast<const char*>(result));
  }
  return joined;
}

// The device a line of the record names, blanks around it left out: kDeviceCount for none, and
// `empty` when the line holds nothing but blanks or is a comment.
std::uint32_t device_of_line(const char* line, std::size_t length, bool& empty) {
  while (length > 0 && (line[0] == ' ' || line[0] == '\t')) {
    ++line;
    --length;
  }
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r')) --length;
  empty = length == 0 || line[0] == '#';
  for (std::uint32_t device = 0; device < kDeviceCount; ++device) {
    const char* label = ulpmc_device_label(device);
    if (std::strlen(label) == length && std::memcmp(label, line, length) == 0) return device;
  }
  return kDeviceCount;
}

// The text of a record: the heading, then one device a line.
std::string record_text(DeviceSet devices) {
  std::string text = std::string(kHeading) + "\n";
  for (std::uint32_t device = 0; device < kDeviceCount; ++device) {
    if ((devices & device_bit(static_cast<UlpmcDevice>(device))) != 0)
      text += std::string(ulpmc_device_label(device)) + "\n";
  }
  return text;
}

// The record's folder, made when it is not there; false when it is not a folder of its own.
bool make_folder(const RecordPaths& paths, DWORD& error) {
  if (!CreateDirectoryW(paths.folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = GetLastError();
    return false;
  }
  // A link would send the record (and its removal) somewhere else.
  const DWORD attributes = GetFileAttributesW(paths.folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

// Writes `text` beside the record and renames it over the record, on the disk before it returns.
bool replace_record(const RecordPaths& paths, const std::string& text, DWORD& error) {
  if (!make_folder(paths, error)) return false;
  DeleteFileW(paths.temporary);  // a file left there (or put there) is not written through
  std::FILE* file = _wfopen(paths.temporary, L"wb");
  if (file == nullptr) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                 _commit(_fileno(file)) == 0;
  written = std::fclose(file) == 0 && written;
  if (written && MoveFileExW(paths.temporary, paths.file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  error = written ? GetLastError() : ERROR_WRITE_FAULT;
  DeleteFileW(paths.temporary);
  return false;
}

}  // namespace

std::string device_labels(DeviceSet devices) {
  std::string labels;
  for (std::uint32_t device = 0; device < kDeviceCount; ++device) {
    if ((devices & device_bit(static_cast<UlpmcDevice>(device))) == 0) continue;
    if (!labels.empty()) labels += ", ";
    labels += ulpmc_device_label(device);
  }
  return labels;
}

bool read_device_record(DeviceSet& devices) {
  devices = 0;
  RecordPaths paths;
  if (!record_paths(paths, el::Level::Warning)) return false;
  const char* shown = paths.shown;
  const DWORD attributes = GetFileAttributesW(paths.file);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;  // the usual case
    logger->warn("Record of disabled devices %v cannot be read, error %v", shown, error);
    return false;
  }
  std::FILE* file = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? _wfopen(paths.file, L"rb") : nullptr;
  if (file == nullptr) {
    logger->warn("Record of disabled devices %v cannot be read", shown);
    return false;
  }
  char text[kMaxRecord + 1];
  const std::size_t length = std::fread(text, 1, sizeof text, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    logger->warn("Record of disabled devices %v cannot be read", shown);
    return false;
  }
  if (length > kMaxRecord) logger->warn("Record of disabled devices %v is longer than the tool writes it", shown);

  // Only the names of the table count: anything else in the file switches nothing.
  std::uint32_t unknown_lines = 0;
  const std::size_t end = length > kMaxRecord ? kMaxRecord : length;
  for (std::size_t start = 0; start < end;) {
    const char* line_end = static_cast<const char*>(std::memchr(text + start, '\n', end - start));
    const std::size_t line_length = (line_end != nullptr ? static_cast<std::size_t>(line_end - text) : end) - start;
    bool empty = false;
    const std::uint32_t device = device_of_line(text + start, line_length, empty);
    if (device < kDeviceCount) {
      devices |= device_bit(static_cast<UlpmcDevice>(device));
    } else if (!empty) {
      ++unknown_lines;
    }
    start += line_length + 1;
  }
  if (unknown_lines != 0) {
    logger->warn("Record of disabled devices %v: %v line(s) name no device and are ignored", shown, unknown_lines);
  }
  return true;
}

bool write_device_record(DeviceSet devices, el::Level level) {
  devices &= device_bit(kDeviceCount) - 1u;
  RecordPaths paths;
  if (!record_paths(paths, level)) return false;
  if (devices == 0) {
    if (DeleteFileW(paths.file) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
      return true;
    }
    log_at(level, "Record of disabled devices %v cannot be removed, error %v", static_cast<const char*>(paths.shown),
           GetLastError());
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  if (replace_record(paths, record_text(devices), error)) return true;
  log_at(level, "Record of disabled devices %v cannot be written, error %v", static_cast<const char*>(paths.shown),
         error);
  return false;
}
