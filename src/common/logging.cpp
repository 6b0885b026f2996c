#include "common/logging.h"

#include <climits>
#include <cstdio>
#include <string>

#include "common/file_open.h"
#include "common/platform.h"
#include "common/program_folder.h"

INITIALIZE_EASYLOGGINGPP

// Taken below the library's storage in this same file, so it is safe during static initialisation.
el::Logger* logger = el::Loggers::getLogger("default");

namespace {

const char kLogConfigFileName[] = "log.conf";
const char kDefaultLogFileName[] = "myeasylog.log";
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
const char kUtf16LeByteOrderMark[] = "\xFF\xFE";

// The UTF-16 LE text after its byte-order mark (what Notepad saves as "Unicode") as UTF-8, by the
// platform's conversion: an unpaired surrogate becomes U+FFFD, as a text editor shows it; an odd
// last byte is dropped.
std::string utf16le_to_utf8(const std::string& text) {
  std::wstring wide;
  for (std::size_t i = 2u; i + 1u < text.size(); i += 2u) {
    wide += static_cast<wchar_t>(static_cast<unsigned char>(text[i]) | (static_cast<unsigned char>(text[i + 1u]) << 8));
  }
  // Each unit gives at most three bytes of UTF-8.
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX / 3)) return std::string();
  const int units = static_cast<int>(wide.size());
  std::string utf8(wide.size() * 3u, '\0');
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(length > 0 ? static_cast<std::size_t>(length) : 0u);
  return utf8;
}

// The whole text of the open file; false when reading failed.
bool read_text(std::FILE* file, std::string& text) {
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return std::ferror(file) == 0;
}

// The UTF-8 text of a wide one; empty when it holds no valid characters.
std::string utf8_of_wide(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string text(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &text[0], length, nullptr, nullptr) != length) {
    return std::string();
  }
  text.pop_back();  // the terminating zero
  return text;
}

// The log.conf beside this program, opened, with its folder (separator at the end) in `folder`;
// null when there is none.
std::FILE* open_beside_program(std::string& folder) {
  wchar_t path[kMaxProgramPath];
  if (program_folder(path) == 0) return nullptr;
  folder = utf8_of_wide(path);
  if (folder.empty()) return nullptr;
  return open_regular_file((folder + kLogConfigFileName).c_str());
}

// The platform's own separator in paths, as the library knows it, and /, which Windows takes too.
const char kNativeSeparator = el::base::consts::kFilePathSeparator[0];
bool is_separator(char c) { return c == '/' || c == kNativeSeparator; }
bool is_separator(wchar_t c) { return c == L'/' || c == static_cast<wchar_t>(kNativeSeparator); }

// A path that starts at a root, or on Windows at a drive (c:), is taken as it stands; any other
// from the folder it is read in.
bool is_relative(const std::string& path) {
  if (path.empty()) return true;
  if (is_separator(path[0])) return false;
  return !(kNativeSeparator == '\\' && path.size() >= 2 && path[1] == ':');
}

// ASCII letters of either case alike; Windows compares folder names without case.
wchar_t folded(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Whether the current directory is the Windows folder or lies inside it (System32 among others),
// its path in `current` (UTF-8). False when either cannot be known.
bool in_windows_folder(std::string& current) {
  wchar_t windows[kMaxProgramPath];
  wchar_t here[kMaxProgramPath];
  const UINT windows_length = GetWindowsDirectoryW(windows, kMaxProgramPath);
  const DWORD here_length = GetCurrentDirectoryW(kMaxProgramPath, here);
  if (windows_length == 0 || windows_length >= kMaxProgramPath || here_length == 0 || here_length >= kMaxProgramPath) {
    return false;
  }
  UINT length = windows_length;
  while (length > 0 && is_separator(windows[length - 1])) --length;  // c:\ as the Windows folder
  if (length == 0 || here_length < length) return false;
  for (UINT i = 0; i < length; ++i) {
    if (folded(here[i]) != folded(windows[i]) && !(is_separator(here[i]) && is_separator(windows[i]))) return false;
  }
  if (here_length > length && !is_separator(here[length])) return false;
  current = utf8_of_wide(here);
  return true;
}

// The library's defaults: every level to the console and to myeasylog.log in the current
// directory, unless that is the Windows folder, where a program started by a management tool (as
// SYSTEM, from System32) must leave no file; there the log goes to the console alone, and the
// current directory is returned so that the caller can say so.
std::string apply_defaults() {
  el::Configurations configuration;
  std::string current;
  if (in_windows_folder(current)) {
    configuration.setToDefault();  // its file is the null device (ELPP_NO_DEFAULT_LOG_FILE)
    configuration.set(el::Level::Global, el::ConfigurationType::ToFile, "false");
  } else {
    current.clear();
    default_configuration(configuration);
  }
  el::Loggers::reconfigureLogger("default", configuration);
  return current;
}

void warn_of_windows_folder(const std::string& current) {
  if (current.empty()) return;
  logger->warn(
      "No log file is written into the Windows folder %v. Put a log.conf beside ulpmcflash.exe to choose where the "
      "log goes.",
      current);
}

// A folder of a log file that could not be made, and why.
struct UnmadeFolder {
  std::string folder;
  DWORD error;
};

// Makes the folder when it is not there; false (last error set) when it cannot be made.
bool make_folder(const std::string& folder) {
  wchar_t wide[kMaxProgramPath];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder.c_str(), -1, wide, kMaxProgramPath) <= 0) {
    return false;
  }
  return CreateDirectoryW(wide, nullptr) != FALSE || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool is_folder(const std::string& folder) {
  wchar_t wide[kMaxProgramPath];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder.c_str(), -1, wide, kMaxProgramPath) <= 0) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes each missing folder on the way to the file; a part that holds the library's date
// placeholder is left to the library. Notes the file's own folder when it is still missing.
void make_folders_of(const std::string& file_name, UnmadeFolder& unmade) {
  std::size_t folder_end = 0;
  for (std::size_t i = 0; i < file_name.size(); ++i) {
    if (is_separator(file_name[i])) folder_end = i;
  }
  if (folder_end == 0) return;  // the file lies in the current directory or at a root
  const std::string folder = file_name.substr(0, folder_end);
  if (folder.find("%datetime") != std::string::npos) return;
  DWORD error = ERROR_SUCCESS;
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && !is_separator(folder[i])) continue;
    const std::string part = folder.substr(0, i);
    if (part.back() == ':' || is_separator(part.back())) continue;  // a drive, or a UNC path's start
    if (!make_folder(part)) error = GetLastError();
  }
  if (!is_folder(folder)) {
    unmade.folder = folder;
    unmade.error = error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND;
  }
}

// Every level's log file as the log.conf in `folder` (empty: the current directory) means it: a
// relative name from that folder, written with the platform's separator, its folders made. A
// level that writes no file opens none, so that the library leaves no empty file behind.
void place_log_files(el::Configurations& configuration, const std::string& folder, UnmadeFolder& unmade) {
  el::Configurations library_defaults;
  library_defaults.setToDefault();
  const std::string no_file = library_defaults.get(el::Level::Global, el::ConfigurationType::Filename)->value();
  for (el::Configuration* setting : configuration) {
    if (setting->configurationType() != el::ConfigurationType::Filename) continue;
    const el::Configuration* to_file = configuration.get(setting->level(), el::ConfigurationType::ToFile);
    const std::string writes = to_file == nullptr ? "true" : to_file->value();
    if (writes != "true" && writes != "TRUE" && writes != "1") {
      setting->setValue(no_file);
      continue;
    }
    std::string file_name = setting->value();
    if (is_relative(file_name)) file_name = folder + file_name;
    // The library makes missing folders by its own separator only.
    for (char& c : file_name) {
      if (is_separator(c)) c = kNativeSeparator;
    }
    setting->setValue(file_name);
    if (unmade.folder.empty()) make_folders_of(file_name, unmade);
  }
}

}  // namespace

void setup_logging() {
  // The current directory's log.conf first (a technician's own), else the one shipped beside the
  // program, so that a run started by its full path from anywhere logs where that one says.
  // Only a file on a disk counts: a named pipe or a device there would stall the run.
  std::string folder;  // of the log.conf used; empty for the current directory
  std::FILE* file = open_regular_file(kLogConfigFileName);
  if (file == nullptr) file = open_beside_program(folder);
  if (file == nullptr) {
    // The defaults first, so that the line reaches their log file too.
    const std::string windows_folder = apply_defaults();
    logger->info("Log configuration file %v does not exists. Using default configuration.", kLogConfigFileName);
    warn_of_windows_folder(windows_folder);
    return;
  }
  std::string text;
  const bool read = read_text(file, text);
  std::fclose(file);
  if (!read) {
    const std::string windows_folder = apply_defaults();
    logger->warn("Log configuration file %v could not be read. Using default configuration.", kLogConfigFileName);
    warn_of_windows_folder(windows_folder);
    return;
  }
  // Windows editors start a UTF-8 file with a byte-order mark, which the library would take as
  // part of the first line, and Notepad's "Unicode" is UTF-16 LE, which it cannot read at all.
  // CR LF line ends it reads as they are.
  if (text.compare(0, sizeof kUtf8ByteOrderMark - 1, kUtf8ByteOrderMark) == 0) {
    text.erase(0, sizeof kUtf8ByteOrderMark - 1);
  } else if (text.compare(0, sizeof kUtf16LeByteOrderMark - 1, kUtf16LeByteOrderMark) == 0) {
    text = utf16le_to_utf8(text);
  }
  el::Configurations configuration;
  configuration_over_defaults(text, configuration);
  UnmadeFolder unmade = {};
  place_log_files(configuration, folder, unmade);
  el::Loggers::reconfigureLogger("default", configuration);
  // Marks where this run begins in a log file that earlier runs wrote to, as the line above does
  // without a log.conf.
  logger->info("Log configuration file %v found. Using its configuration.", kLogConfigFileName);
  if (!unmade.folder.empty()) {
    logger->warn("Folder %v of the log file could not be made, error %v; the log is not written there", unmade.folder,
                 unmade.error);
  }
}

void default_configuration(el::Configurations& configuration) {
  configuration.setToDefault();
  configuration.set(el::Level::Global, el::ConfigurationType::Filename, kDefaultLogFileName);
}

void configuration_over_defaults(const std::string& text, el::Configurations& configuration) {
  // The text is applied over a complete set of the library's defaults. Filling the gaps after
  // parsing instead (setRemainingToDefault) sets each key GLOBAL left out for every level, which
  // would undo what a level's own section says about that key.
  el::Configurations defaults;
  default_configuration(defaults);
  configuration.parseFromText(text, &defaults);
}
