// Stand-in for PnpSwitch.exe: switches a device of the simulated machine.
//   PnpSwitch.exe /c "<class guid>" /d "<instance path>" /e true|false
// Exit status: the machine's answer (0 = switched), 87 for a bad command line, 3 when there is
// no machine to switch in.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/sim_state.h"

namespace {

constexpr int kExitBadCommandLine = 87;  // ERROR_INVALID_PARAMETER
constexpr int kExitNoMachine = 3;        // ERROR_PATH_NOT_FOUND

const char kUsage[] =
    "usage: PnpSwitch.exe /c \"<device class GUID>\" /d \"<device instance path>\" /e true|false\n";

int bad_command_line(const char* why) {
  std::fprintf(stderr, "PnpSwitch.exe: %s\n%s", why, kUsage);
  return kExitBadCommandLine;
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
  bool enable = false;
  if (std::strcmp(enable_word, "true") == 0) {
    enable = true;
  } else if (std::strcmp(enable_word, "false") != 0) {
    return bad_command_line("/e takes true or false");
  }

  std::string dir;
  if (!sim::machine_dir_from_env(dir)) {
    std::fprintf(stderr, "PnpSwitch.exe: ULPMC_SIM_DIR is not set\n");
    return kExitNoMachine;
  }
  int32_t status = 0;
  const bool saved = sim::update_machine(dir, [&](sim::Machine& machine) {
    status = sim::machine_switch_device(machine, class_guid, instance_path, enable);
  });
  if (!saved) {
    std::fprintf(stderr, "PnpSwitch.exe: no machine in %s\n", dir.c_str());
    return kExitNoMachine;
  }
  return status;
}
