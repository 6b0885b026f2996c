#include "readiness/device_record.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/platform.h"
#include "readiness/record_folder.h"
#include "readiness/record_warnings.h"
#include "ulpmc_messages.h"

namespace {

constexpr std::size_t kMaxPath = 1024;
// The tool writes a few dozen bytes; of a longer file only this much is read.
constexpr std::size_t kMaxRecord = 4096;
const char kHeading[] = ULPMC_RECORD_HEADING;
// The lines after this one name devices a run could not enable again. A tool that knows only the
// first heading reads it as a comment, and the devices after it as disabled ones.
const char kGivenUpHeading[] = ULPMC_RECORD_NOT_ENABLED_HEADING;

struct RecordPaths {
  wchar_t folder[kMaxPath];
  wchar_t file[kMaxPath];
  wchar_t temporary[kMaxPath];  // written whole, then renamed over the record
  char shown[kMaxPath * 4];     // the record's path for messages, UTF-8
  char shown_folder[kMaxPath * 4];
};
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
                                          nullptr, nullptr) > 0 &&
                      WideCharToMultiByte(CP_UTF8, 0, paths.folder, -1, paths.shown_folder,
                                          static_cast<int>(sizeof paths.shown_folder), nullptr, nullptr) > 0;
  CoTaskMemFree(program_data);
  if (!joined) {
    char result[16];
    std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(found));
    log_about_record(level, kMsgProgramDataNotFound, static_cast<const char*>(result));
  }
  return joined;
}

// The device a line of the record names, blanks around it left out: kDeviceCount for none;
// `empty` when the line holds nothing but blanks or is a comment, `given_up` when it is the
// heading of the devices a run could not enable again.
std::uint32_t device_of_line(const char* line, std::size_t length, bool& empty, bool& given_up) {
  while (length > 0 && (line[0] == ' ' || line[0] == '\t')) {
    ++line;
    --length;
  }
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r')) --length;
  empty = length == 0 || line[0] == '#';
  given_up = length == sizeof kGivenUpHeading - 1 && std::memcmp(line, kGivenUpHeading, length) == 0;
  for (std::uint32_t device = 0; device < kDeviceCount; ++device) {
    const char* label = ulpmc_device_label(device);
    if (std::strlen(label) == length && std::memcmp(label, line, length) == 0) return device;
  }
  return kDeviceCount;
}

// The labels of the set, one a line.
std::string device_lines(DeviceSet devices) {
  std::string text;
  for (std::uint32_t device = 0; device < kDeviceCount; ++device) {
    if ((devices & device_bit(static_cast<UlpmcDevice>(device))) != 0)
      text += std::string(ulpmc_device_label(device)) + "\n";
  }
  return text;
}

// The text of a record: the heading, one disabled device a line, and, when there are any, the
// heading of the devices a run could not enable again with those.
std::string record_text(const DeviceRecord& record) {
  std::string text = std::string(kHeading) + "\n" + device_lines(record.left_disabled);
  if (record.not_enabled != 0) text += std::string(kGivenUpHeading) + "\n" + device_lines(record.not_enabled);
  return text;
}

// Writes `text` beside the record and renames it over the record, on the disk before it returns.
bool replace_record(const RecordPaths& paths, const std::string& text, DWORD& error) {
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

enum class RecordRead { kNone, kRead, kUnreadable };

// Reads the record in its folder, which is the administrators' own and held open.
RecordRead read_record(const RecordPaths& paths, DeviceRecord& record) {
  record = DeviceRecord{};
  const char* shown = paths.shown;
  // As the folder lists it: a handle, or a call that follows links, could hide a link.
  const DWORD attributes = listed_attributes(paths.file);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return RecordRead::kNone;  // the usual case
    log_about_record(el::Level::Warning, kMsgRecordUnreadableError, shown, error);
    return RecordRead::kUnreadable;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    log_about_record(el::Level::Warning, kMsgRecordIsLink, shown);
    return RecordRead::kUnreadable;
  }
  // A folder, a pipe or a device in its place is nothing the tool wrote, and not read as empty.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    log_about_record(el::Level::Warning, kMsgRecordNotFile, shown);
    return RecordRead::kUnreadable;
  }
  std::FILE* file = _wfopen(paths.file, L"rb");
  if (file == nullptr) {
    log_about_record(el::Level::Warning, kMsgRecordUnreadable, shown);
    return RecordRead::kUnreadable;
  }
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
    std::fclose(file);
    log_about_record(el::Level::Warning, kMsgRecordNotFile, shown);
    return RecordRead::kUnreadable;
  }
  char text[kMaxRecord + 1];
  const std::size_t length = std::fread(text, 1, sizeof text, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    log_about_record(el::Level::Warning, kMsgRecordUnreadable, shown);
    return RecordRead::kUnreadable;
  }
  if (length > kMaxRecord) log_about_record(el::Level::Warning, kMsgRecordTooLong, shown);

  // Only the names of the table count: anything else in the file switches nothing.
  std::uint32_t unknown_lines = 0;
  bool given_up_lines = false;
  const std::size_t end = length > kMaxRecord ? kMaxRecord : length;
  for (std::size_t start = 0; start < end;) {
    const char* line_end = static_cast<const char*>(std::memchr(text + start, '\n', end - start));
    const std::size_t line_length = (line_end != nullptr ? static_cast<std::size_t>(line_end - text) : end) - start;
    bool empty = false;
    bool given_up_heading = false;
    const std::uint32_t device = device_of_line(text + start, line_length, empty, given_up_heading);
    if (device < kDeviceCount) {
      (given_up_lines ? record.not_enabled : record.left_disabled) |= device_bit(static_cast<UlpmcDevice>(device));
    } else if (given_up_heading) {
      given_up_lines = true;
    } else if (!empty) {
      ++unknown_lines;
    }
    start += line_length + 1;
  }
  if (unknown_lines != 0) {
    log_about_record(el::Level::Warning, kMsgRecordUnknownLines, shown, unknown_lines);
  }
  return RecordRead::kRead;
}

// Whether a folder (and not a link to one) stands where the record goes: a file renamed over it
// cannot replace it, so no record can be written. Logged at `level` when so.
bool folder_in_record_place(const RecordPaths& paths, el::Level level) {
  const DWORD attributes = listed_attributes(paths.file);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY) {
    return false;
  }
  log_about_record(level, kMsgRecordIsFolder, static_cast<const char*>(paths.shown));
  return true;
}

// Puts `record` in place of the record, or removes the record when it names no device.
bool write_record(const RecordPaths& paths, const DeviceRecord& record, el::Level level) {
  if ((record.left_disabled | record.not_enabled) == 0) {
    if (DeleteFileW(paths.file) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
      return true;
    }
    log_about_record(level, kMsgRecordNotRemoved, static_cast<const char*>(paths.shown), GetLastError());
    return false;
  }
  if (folder_in_record_place(paths, level)) return false;
  DWORD error = ERROR_SUCCESS;
  if (replace_record(paths, record_text(record), error)) return true;
  log_about_record(level, kMsgRecordNotWritten, static_cast<const char*>(paths.shown), error);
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

bool read_device_record(DeviceRecord& record) {
  record = DeviceRecord{};
  RecordPaths paths;
  if (!record_paths(paths, el::Level::Warning)) return false;
  HANDLE folder = INVALID_HANDLE_VALUE;
  if (open_record_folder(paths.folder, paths.shown_folder, false, el::Level::Warning, folder) != FolderUse::kReady) {
    return false;
  }
  const bool read = read_record(paths, record) == RecordRead::kRead;
  close_record_folder(folder);
  return read;
}

bool change_device_record(const RecordChange& change, el::Level level) {
  constexpr DeviceSet kDevices = device_bit(kDeviceCount) - 1u;
  RecordPaths paths;
  if (!record_paths(paths, level)) return false;
  HANDLE folder = INVALID_HANDLE_VALUE;
  const bool disabling = (change.disabling & kDevices) != 0;
  const FolderUse use = open_record_folder(paths.folder, paths.shown_folder, disabling, level, folder);
  if (use == FolderUse::kAbsent) return true;  // no record, and none to be written
  if (use != FolderUse::kReady) return false;

  DeviceRecord record = {};
  // Devices of an unreadable record are not known: a change could only lose them, but the
  // devices a run is about to disable must be recorded all the same.
  const bool known = read_record(paths, record) != RecordRead::kUnreadable;
  bool changed = false;
  if (known || disabling) {
    record.left_disabled =
        (record.left_disabled | change.disabling) & ~(change.given_up | change.enabled | change.untouched) & kDevices;
    record.not_enabled = (record.not_enabled | change.given_up) & ~change.enabled & kDevices;
    changed = write_record(paths, record, level);
  }
  close_record_folder(folder);
  return changed;
}

bool device_record_writable() {
  RecordPaths paths;
  if (!record_paths(paths, el::Level::Error)) return false;
  HANDLE folder = INVALID_HANDLE_VALUE;
  const FolderUse use = open_record_folder(paths.folder, paths.shown_folder, false, el::Level::Error, folder);
  if (use == FolderUse::kAbsent) return true;
  if (use != FolderUse::kReady) return false;
  const bool blocked = folder_in_record_place(paths, el::Level::Error);
  close_record_folder(folder);
  return !blocked;
}
