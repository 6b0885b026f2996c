// PnpSwitch.exe for the Windows test world: the real tool's command line, switching a device of
// the machine inside the simulated EC driver (ulpmcsim.sys) through its control device.
//   PnpSwitch.exe /c "<class guid>" /d "<instance path>" /e true|false
// Exit status: the machine's answer (0 = switched), 87 for a bad command line, 3 when there is
// no driver to ask. The same as the Linux stand-in (sim/tools/pnpswitch_linux.cpp).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "simctl_ioctl.h"
#include "tools/pnp_switch_args.h"

namespace {

bool copy_text(char* target, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(target, text, length + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::PnpSwitchArgs args = {};
  const int bad = sim::parse_pnp_switch_args(argc, argv, args);
  if (bad != 0) return bad;
  simctl_switch_request request = {};
  request.enable = args.enable ? 1 : 0;
  const char* class_guid = args.class_guid;
  const char* instance_path = args.instance_path;
  if (!copy_text(request.class_guid, sizeof request.class_guid, class_guid) ||
      !copy_text(request.instance_path, sizeof request.instance_path, instance_path)) {
    return sim::pnp_switch_bad_command_line("class GUID or instance path too long");
  }

  HANDLE control = CreateFileW(SIMCTL_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (control == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "PnpSwitch.exe: no simulated machine (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return sim::kPnpSwitchNoMachine;
  }
  int32_t status = 0;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(control, IOCTL_SIMCTL_SWITCH, &request, sizeof request, &status, sizeof status,
                                  &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(control);
  if (!ok || returned != sizeof status) {
    std::fprintf(stderr, "PnpSwitch.exe: the driver did not switch (error %lu)\n", static_cast<unsigned long>(error));
    return sim::kPnpSwitchNoMachine;
  }
  return status;
}
