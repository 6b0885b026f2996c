// simctl.exe: moves the simulated machine in and out of the EC driver under wine, through its
// control device, so a test can prepare a machine with ulpmc-sim on Linux and judge it afterwards.
//   simctl.exe load FILE   upload FILE (a machine.bin) into the driver
//   simctl.exe save FILE   download the driver's machine into FILE
//   simctl.exe none        upload a machine without EC (no interface link at all)
// Exit status: 0 done, 1 failed, 2 bad command line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ec_machine.h"
#include "simctl_ioctl.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = "usage: simctl.exe load FILE | save FILE | none\n";

HANDLE open_control() {
  HANDLE control = CreateFileW(SIMCTL_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (control == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "simctl: control device not found (error %lu); is ulpmcsim.sys running?\n",
                 static_cast<unsigned long>(GetLastError()));
  }
  return control;
}

int upload(const sim::Machine& machine) {
  HANDLE control = open_control();
  if (control == INVALID_HANDLE_VALUE) return kExitFailed;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(control, IOCTL_SIMCTL_UPLOAD, const_cast<sim::Machine*>(&machine), sizeof machine,
                                  nullptr, 0, &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(control);
  if (!ok) {
    std::fprintf(stderr, "simctl: the driver refused the machine (error %lu)\n", static_cast<unsigned long>(error));
    return kExitFailed;
  }
  return 0;
}

int load(const char* file_name) {
  std::FILE* file = std::fopen(file_name, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "simctl: cannot open %s\n", file_name);
    return kExitFailed;
  }
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  const size_t read = std::fread(machine.get(), 1, sizeof(sim::Machine), file);
  // One byte more than a machine tells a longer file from an exact one.
  unsigned char extra = 0;
  const bool longer = std::fread(&extra, 1, 1, file) == 1;
  std::fclose(file);
  if (read != sizeof(sim::Machine) || longer) {
    std::fprintf(stderr, "simctl: %s is not a machine of this format (%zu bytes expected)\n", file_name,
                 sizeof(sim::Machine));
    return kExitFailed;
  }
  return upload(*machine);
}

int save(const char* file_name) {
  HANDLE control = open_control();
  if (control == INVALID_HANDLE_VALUE) return kExitFailed;
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(control, IOCTL_SIMCTL_DOWNLOAD, nullptr, 0, machine.get(), sizeof(sim::Machine),
                                  &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(control);
  if (!ok || returned != sizeof(sim::Machine)) {
    std::fprintf(stderr, "simctl: the machine could not be read (error %lu, %lu bytes)\n",
                 static_cast<unsigned long>(error), static_cast<unsigned long>(returned));
    return kExitFailed;
  }
  // Written beside the target and renamed over it, so no reader sees half a machine.
  char temp_name[MAX_PATH];
  if (std::snprintf(temp_name, sizeof temp_name, "%s.tmp", file_name) >= static_cast<int>(sizeof temp_name)) {
    std::fprintf(stderr, "simctl: file name too long: %s\n", file_name);
    return kExitFailed;
  }
  std::FILE* file = std::fopen(temp_name, "wb");
  bool written = file != nullptr && std::fwrite(machine.get(), 1, sizeof(sim::Machine), file) == sizeof(sim::Machine);
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written || !MoveFileExA(temp_name, file_name, MOVEFILE_REPLACE_EXISTING)) {
    std::remove(temp_name);
    std::fprintf(stderr, "simctl: cannot write %s\n", file_name);
    return kExitFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return load(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "save") == 0) return save(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "none") == 0) {
    std::unique_ptr<sim::Machine> machine(new sim::Machine());
    sim::machine_init(*machine, sim::kBoardNone);
    return upload(*machine);
  }
  std::fputs(kUsage, stderr);
  return kExitUsage;
}
