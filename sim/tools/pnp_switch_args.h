// The command line of PnpSwitch.exe, shared by the Linux stand-in and the Windows test tool:
//   PnpSwitch.exe /c "<class guid>" /d "<instance path>" /e true|false
#pragma once

#include <cstdio>
#include <cstring>

#include "core/answerer.h"

namespace sim {

constexpr int kPnpSwitchBadCommandLine = 87;  // ERROR_INVALID_PARAMETER
constexpr int kPnpSwitchNoMachine = SIM_SWITCH_NO_MACHINE;

struct PnpSwitchArgs {
  const char* class_guid;
  const char* instance_path;
  bool enable;
};

inline int pnp_switch_bad_command_line(const char* why) {
  std::fprintf(stderr,
               "PnpSwitch.exe: %s\n"
               "usage: PnpSwitch.exe /c \"<device class GUID>\" /d \"<device instance path>\" /e true|false\n",
               why);
  return kPnpSwitchBadCommandLine;
}

// 0 with the arguments filled in, or the exit status for a bad command line (after saying why).
inline int parse_pnp_switch_args(int argc, char** argv, PnpSwitchArgs& args) {
  const char* class_guid = nullptr;
  const char* instance_path = nullptr;
  const char* enable_word = nullptr;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return pnp_switch_bad_command_line("a switch lacks its value");
    const char** slot = nullptr;
    if (std::strcmp(argv[i], "/c") == 0) {
      slot = &class_guid;
    } else if (std::strcmp(argv[i], "/d") == 0) {
      slot = &instance_path;
    } else if (std::strcmp(argv[i], "/e") == 0) {
      slot = &enable_word;
    } else {
      return pnp_switch_bad_command_line("unknown switch");
    }
    if (*slot != nullptr) return pnp_switch_bad_command_line("a switch is given twice");
    *slot = argv[i + 1];
  }
  if (class_guid == nullptr || instance_path == nullptr || enable_word == nullptr) {
    return pnp_switch_bad_command_line("/c, /d and /e are all required");
  }
  if (std::strcmp(enable_word, "true") != 0 && std::strcmp(enable_word, "false") != 0) {
    return pnp_switch_bad_command_line("/e takes true or false");
  }
  args.class_guid = class_guid;
  args.instance_path = instance_path;
  args.enable = std::strcmp(enable_word, "true") == 0;
  return 0;
}

}  // namespace sim
