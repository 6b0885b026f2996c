// Running PnpSwitch.exe for one device. The one in the current directory is run as the command
// interpreter finds it; when there is none, the one beside ulpmcflash (where the two ship
// together) by its full path; when there is none there either, again as the interpreter finds it.
// In each place only a file counts: a folder of that name is passed over, as the interpreter
// passes it over.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/logging.h"
#include "common/platform.h"
#include "common/program_folder.h"
#include "readiness/device_tool.h"
#include "ulpmc_interface.h"
#include "ulpmc_messages.h"

namespace {

const char kDeviceTool[] = "PnpSwitch.exe";
const wchar_t kDeviceToolWide[] = L"PnpSwitch.exe";
constexpr DWORD kMaxModulePath = kMaxProgramPath;
constexpr std::size_t kMaxProgram = 3 * kMaxModulePath + 3;
constexpr std::size_t kMaxCommand = 2048;  // a longer command line is refused whole
constexpr std::int32_t kCmdProgramNotFound = 9009;
constexpr std::int32_t kShellProgramNotFound = 127;
constexpr std::int32_t kNotRun = -1;

// A path may stand in double quotes on a command line unless it holds a character the command
// interpreter acts on even there: the quote itself, % and ! (variable expansion), or a control
// character.
bool fits_in_quotes(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20u || u == 0x7Fu || u == '"' || u == '%' || u == '!') return false;
  }
  return true;
}

// Whether `path` is a file (a link to one included), not a folder and not nothing.
bool is_file(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether the file at `path` is a program the system can start.
bool is_program(const wchar_t* path) {
  DWORD type = 0;
  return GetBinaryTypeW(path, &type) != FALSE;
}

// The full path of PnpSwitch.exe in the folder of this program, in `module`, when a file of that
// name is there.
bool tool_beside_program(wchar_t (&module)[kMaxModulePath]) {
  const DWORD folder_end = program_folder(module);
  if (folder_end == 0) {
    logger->warn(kMsgToolFolderUnknown, GetLastError(), kDeviceTool);
    return false;
  }
  const DWORD name_length = static_cast<DWORD>(sizeof kDeviceToolWide / sizeof kDeviceToolWide[0]);
  if (folder_end + name_length > kMaxModulePath) return false;
  std::memcpy(module + folder_end, kDeviceToolWide, sizeof kDeviceToolWide);
  return is_file(module);
}

// Where a run starts PnpSwitch.exe from: the current directory's first, else the one beside this
// program (its full path in `module`), else whichever the command interpreter finds.
enum class ToolPlace { kCurrentDirectory, kBesideProgram, kInterpreterSearch };
ToolPlace device_tool_place(wchar_t (&module)[kMaxModulePath]) {
  if (is_file(kDeviceToolWide)) return ToolPlace::kCurrentDirectory;
  return tool_beside_program(module) ? ToolPlace::kBesideProgram : ToolPlace::kInterpreterSearch;
}

// The program part of the command line into `program`; false (logged) when the PnpSwitch.exe
// to run cannot be named safely.
bool device_tool_program(char (&program)[kMaxProgram]) {
  wchar_t module[kMaxModulePath];
  if (device_tool_place(module) != ToolPlace::kBesideProgram) {
    std::snprintf(program, sizeof program, "%s", kDeviceTool);
    return true;
  }
  char path[kMaxProgram - 2];
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, module, -1, path, static_cast<int>(sizeof path), nullptr,
                          nullptr) <= 0) {
    logger->error(kMsgToolPathUnreadable, kDeviceTool, GetLastError());
    return false;
  }
  // Refuse rather than let the folder's name change what the command does.
  if (!fits_in_quotes(path)) {
    logger->error(kMsgToolPathUnsafe, kDeviceTool, static_cast<const char*>(path));
    return false;
  }
  std::snprintf(program, sizeof program, "\"%s\"", path);
  return true;
}

// Runs the command through the command interpreter.
DeviceToolRun run_command_line(const char* command) {
  // cmd /c drops the first and the last quote of a command that begins with a quote, so such a
  // command is handed over inside one more pair.
  char line[kMaxCommand + 2];
  const char* format = command[0] == '"' ? "\"%s\"" : "%s";
  const int length = std::snprintf(line, sizeof line, format, command);
  wchar_t wide[kMaxCommand + 2];
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof line ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, -1, wide, static_cast<int>(kMaxCommand + 2)) <= 0) {
    logger->error(kMsgCommandNotConvertible, GetLastError());
    return DeviceToolRun{kNotRun, false};
  }
  // The C runtime gives -1 with errno set when no interpreter started; a program that ran and
  // ended with -1 leaves errno alone.
  errno = 0;
  const std::int32_t status = static_cast<std::int32_t>(_wsystem(wide));
  const bool no_interpreter = status == -1 && errno != 0;
  return DeviceToolRun{status, !no_interpreter && status != kCmdProgramNotFound && status != kShellProgramNotFound};
}

}  // namespace

DeviceToolRun run_device_tool(const char* class_guid, const char* instance_path, bool enable) {
  if (class_guid == nullptr || instance_path == nullptr) return DeviceToolRun{kNotRun, false};
  char program[kMaxProgram];
  if (!device_tool_program(program)) return DeviceToolRun{kNotRun, false};
  char command[kMaxCommand];
  const int length = std::snprintf(command, sizeof(command), ULPMC_DEVICE_TOOL_COMMAND, program, class_guid,
                                   instance_path, enable ? "true" : "false");
  // A cut command line could switch the wrong device or with the wrong flag: never run it.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof(command)) {
    logger->error(kMsgCommandTooLong, instance_path);
    return DeviceToolRun{kNotRun, false};
  }
  logger->trace(kMsgExecutingCommand, static_cast<const char*>(command));
  return run_command_line(command);
}

bool device_tool_found() {
  wchar_t path[kMaxModulePath];
  const char* place = kPlaceCurrentFolder;
  const ToolPlace found_place = device_tool_place(path);
  if (found_place == ToolPlace::kCurrentDirectory) {
    std::memcpy(path, kDeviceToolWide, sizeof kDeviceToolWide);
  } else if (found_place == ToolPlace::kBesideProgram) {
    place = kPlaceToolFolder;
  } else {
    place = kPlaceSearchPath;
    // SearchPathW also looks in the system's folders, which the command interpreter's PATH holds.
    const DWORD length = SearchPathW(nullptr, kDeviceToolWide, nullptr, kMaxModulePath, path, nullptr);
    if (length == 0 || length >= kMaxModulePath || !is_file(path)) {
      logger->error(kMsgToolNotFound, kDeviceTool);
      return false;
    }
  }
  // A file that is no program would be found and fail to run, after the record is written.
  if (!is_program(path)) {
    logger->error(kMsgToolNotAProgram, kDeviceTool, place);
    return false;
  }
  return true;
}
