// simctl.exe: moves the simulated machine in and out of the EC driver under wine, through its
// control device, so a test can prepare a machine with ulpmc-sim on Linux and judge it afterwards;
// and loads a recorded run the driver answers from instead, so that ulpmc-sim replay --status can
// judge it afterwards.
//   simctl.exe load FILE          upload FILE (a machine.bin) into the driver
//   simctl.exe save FILE          download the driver's machine into FILE
//   simctl.exe none               upload a machine without EC (no interface link at all)
//   simctl.exe replay FILE        load FILE (a replay.script) into the driver, with a fresh state
//   simctl.exe replay-state FILE  download the replay's state into FILE (a replay.state)
//   simctl.exe replay-off         drop the replay: the machine answers again
// Exit status: 0 done, 1 failed, 2 bad command line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ec_machine.h"
#include "replay/replay_script.h"
#include "simctl_ioctl.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = "usage: simctl.exe load FILE | save FILE | none | replay FILE | replay-state FILE | replay-off\n";

HANDLE open_control() {
  HANDLE control = CreateFileW(SIMCTL_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (control == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "simctl: control device not found (error %lu); is ulpmcsim.sys running?\n",
                 static_cast<unsigned long>(GetLastError()));
  }
  return control;
}

// One request without output: 0 when the driver did it, else kExitFailed with a message naming
// `what`.
int request(DWORD code, const void* in, DWORD in_length, const char* what) {
  HANDLE control = open_control();
  if (control == INVALID_HANDLE_VALUE) return kExitFailed;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(control, code, const_cast<void*>(in), in_length, nullptr, 0, &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(control);
  if (!ok) {
    std::fprintf(stderr, "simctl: the driver refused %s (error %lu)\n", what, static_cast<unsigned long>(error));
    return kExitFailed;
  }
  return 0;
}

int upload(const sim::Machine& machine) {
  return request(IOCTL_SIMCTL_UPLOAD, &machine, sizeof machine, "the machine");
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

// Downloads exactly `length` bytes with `code` into `out`.
int download(DWORD code, void* out, DWORD length, const char* what) {
  HANDLE control = open_control();
  if (control == INVALID_HANDLE_VALUE) return kExitFailed;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(control, code, nullptr, 0, out, length, &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(control);
  if (!ok || returned != length) {
    std::fprintf(stderr, "simctl: %s could not be read (error %lu, %lu bytes)\n", what,
                 static_cast<unsigned long>(error), static_cast<unsigned long>(returned));
    return kExitFailed;
  }
  return 0;
}

// Written beside the target and renamed over it, so no reader sees half a file.
int write_whole(const char* file_name, const void* data, size_t length) {
  char temp_name[MAX_PATH];
  if (std::snprintf(temp_name, sizeof temp_name, "%s.tmp", file_name) >= static_cast<int>(sizeof temp_name)) {
    std::fprintf(stderr, "simctl: file name too long: %s\n", file_name);
    return kExitFailed;
  }
  std::FILE* file = std::fopen(temp_name, "wb");
  bool written = file != nullptr && std::fwrite(data, 1, length, file) == length;
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written || !MoveFileExA(temp_name, file_name, MOVEFILE_REPLACE_EXISTING)) {
    std::remove(temp_name);
    std::fprintf(stderr, "simctl: cannot write %s\n", file_name);
    return kExitFailed;
  }
  return 0;
}

int save(const char* file_name) {
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  const int status = download(IOCTL_SIMCTL_DOWNLOAD, machine.get(), sizeof(sim::Machine), "the machine");
  return status != 0 ? status : write_whole(file_name, machine.get(), sizeof(sim::Machine));
}

// The driver checks the script itself; here only its size is bounded.
int load_replay(const char* file_name) {
  std::FILE* file = std::fopen(file_name, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "simctl: cannot open %s\n", file_name);
    return kExitFailed;
  }
  std::unique_ptr<unsigned char[]> script(new unsigned char[SIMCTL_MAX_SCRIPT + 1]);
  const size_t length = std::fread(script.get(), 1, SIMCTL_MAX_SCRIPT + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || length > SIMCTL_MAX_SCRIPT) {
    std::fprintf(stderr, "simctl: %s cannot be read or is larger than %u bytes\n", file_name, SIMCTL_MAX_SCRIPT);
    return kExitFailed;
  }
  return request(IOCTL_SIMCTL_REPLAY_LOAD, script.get(), static_cast<DWORD>(length), "the replay script");
}

int save_replay_state(const char* file_name) {
  sim::replay::State state = {};
  const int status = download(IOCTL_SIMCTL_REPLAY_STATE, &state, sizeof state, "the replay's state");
  return status != 0 ? status : write_whole(file_name, &state, sizeof state);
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
  if (argc == 3 && std::strcmp(argv[1], "replay") == 0) return load_replay(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "replay-state") == 0) return save_replay_state(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "replay-off") == 0) {
    return request(IOCTL_SIMCTL_REPLAY_DROP, nullptr, 0, "dropping the replay");
  }
  std::fputs(kUsage, stderr);
  return kExitUsage;
}
