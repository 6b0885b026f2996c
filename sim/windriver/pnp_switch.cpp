// PnpSwitch.exe for the Windows test world: the real tool's command line, switching a device of
// the machine inside the simulated EC driver (ulpmcsim.sys) through its control device.
//   PnpSwitch.exe /c "<class guid>" /d "<instance path>" /e true|false
// Exit status: the machine's answer (0 = switched), 87 for a bad command line, 3 when there is
// no driver to ask. The same as the Linux stand-in (sim/tools/pnp_switch.cpp).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "simctl_ioctl.h"

namespace {

constexpr int kExitBadCommandLine = 87;  // ERROR_INVALID_PARAMETER
constexpr int kExitNoMachine = 3;        // ERROR_PATH_NOT_FOUND

const char kUsage[] =
    "usage: PnpSwitch.exe /c \"<device class GUID>\" /d \"<device instance path>\" /e true|false\n";

int bad_command_line(const char* why) {
  std::fprintf(stderr, "PnpSwitch.exe: %s\n%s", why, kUsage);
  return kExitBadCommandLine;
}

bool copy_text(char* target, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(target, text, length + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* class_guid = nullptr;
  const char* instance_path = nullptr;
  const char* enable_word = nullptr;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return bad_command_line("a switch lacks its value");
    const char** slot = nullptr;
    if (std::strcmp(argv[i], "/c") == 0) {
      slot = &class_guid;
    } else if (std::strcmp(argv[i], "/d") == 0) {
      slot = &instance_path;
    } else if (std::strcmp(argv[i], "/e") == 0) {
      slot = &enable_word;
    } else {
      return bad_command_line("unknown switch");
    }
    if (*slot != nullptr) return bad_command_line("a switch is given twice");
    *slot = argv[i + 1];
  }
  if (class_guid == nullptr || instance_path == nullptr || enable_word == nullptr) {
    return bad_command_line("/c, /d and /e are all required");
  }
  simctl_switch_request request = {};
  if (std::strcmp(enable_word, "true") == 0) {
    request.enable = 1;
  } else if (std::strcmp(enable_word, "false") != 0) {
    return bad_command_line("/e takes true or false");
  }
  if (!copy_text(request.class_guid, sizeof request.class_guid, class_guid) ||
      !copy_text(request.instance_path, sizeof request.instance_path, instance_path)) {
    return bad_command_line("class GUID or instance path too long");
  }

  HANDLE control = CreateFileW(SIMCTL_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (control == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "PnpSwitch.exe: no simulated machine (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return kExitNoMachine;
  }
  int32_t status = 0;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(control, IOCTL_SIMCTL_SWITCH, &request, sizeof request, &status,
                                  sizeof status, &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(control);
  if (!ok || returned != sizeof status) {
    std::fprintf(stderr, "PnpSwitch.exe: the driver did not switch (error %lu)\n",
                 static_cast<unsigned long>(error));
    return kExitNoMachine;
  }
  return status;
}
