// `ulpmc-sim init`: a fresh machine of a board model with its factory firmware.
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/sim_state.h"
#include "replay/replay_store.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

// mkdir -p: every missing directory of the path, none of them an error when it exists.
bool make_directories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path) == 0 ? 0 : -1; }

// Removes what an earlier machine left in `dir`: its drive (driver file, record of disabled
// devices) and its replay. Links are removed, never followed. The locks stay: they hold no state,
// and a process may hold one. False (errno set) when something could not be removed.
bool remove_earlier_machine(const std::string& dir) {
  struct stat info = {};
  const std::string drive = dir + "/" + sim::kDriveRoot;
  if (::lstat(drive.c_str(), &info) == 0 && ::nftw(drive.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    return false;
  }
  for (const char* name : {sim::replay::kScriptFileName, sim::replay::kStateFileName, sim::replay::kMismatchFileName}) {
    if (::remove((dir + "/" + name).c_str()) != 0 && errno != ENOENT) return false;
  }
  return true;
}

// What init makes: the board, the bootloader's vendor byte and the factory image's version.
struct InitOptions {
  bool have_board = false;
  sim::Board board = sim::kBoardNone;
  uint32_t vendor = 0;
  bool custom_image = false;
  uint16_t major = sim::kFactoryVersionMajor;
  uint16_t minor = sim::kFactoryVersionMinor;
  std::string text = sim::kFactoryVersionString;
};

// One --option and its value; false after saying what is wrong with it.
bool take_option(const std::string& option, const std::string& value, InitOptions& options) {
  if (option == "--board") {
    if (!simcli::parse_board(value, options.board)) {
      std::fprintf(stderr, "ulpmc-sim init: unknown board '%s' (%s)\n", value.c_str(),
                   simcli::board_choices(", ").c_str());
      return false;
    }
    options.have_board = true;
  } else if (option == "--vendor") {
    if (!simcli::parse_number(value, 2, options.vendor)) {
      std::fprintf(stderr, "ulpmc-sim init: bad vendor '%s' (0, 1 or 2)\n", value.c_str());
      return false;
    }
  } else if (option == "--factory-version") {
    if (!simcli::parse_version(value, options.major, options.minor)) {
      std::fprintf(stderr, "ulpmc-sim init: bad version '%s' (W1.W2, words 0 to 65535)\n", value.c_str());
      return false;
    }
    options.custom_image = true;
  } else if (option == "--factory-string") {
    if (value.size() > sim::kVersionStringLength) {
      std::fprintf(stderr, "ulpmc-sim init: version string longer than %u characters\n",
                   static_cast<unsigned>(sim::kVersionStringLength));
      return false;
    }
    options.text = value;
    options.custom_image = true;
  } else {
    std::fprintf(stderr, "ulpmc-sim init: unknown option '%s'\n", option.c_str());
    return false;
  }
  return true;
}

// kExitOk with the options, or the exit status for a bad command line (after saying why).
int parse_init_options(int argc, char** argv, InitOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "ulpmc-sim init: %s needs a value\n", option.c_str());
      return simcli::kExitBadInput;
    }
    if (!take_option(option, argv[++i], options)) return simcli::kExitBadInput;
  }
  if (!options.have_board) {
    std::fprintf(stderr, "ulpmc-sim init: --board %s is required\n", simcli::board_choices("|").c_str());
    return simcli::kExitBadInput;
  }
  return simcli::kExitOk;
}

}  // namespace

int run_init_command(const std::string& dir, int argc, char** argv) {
  InitOptions options;
  const int bad = parse_init_options(argc, argv, options);
  if (bad != simcli::kExitOk) return bad;
  if (!make_directories(dir)) {
    std::fprintf(stderr, "ulpmc-sim init: cannot create directory %s: %s\n", dir.c_str(), std::strerror(errno));
    return simcli::kExitFailure;
  }

  // A fresh machine: nothing of one made here before survives.
  if (!remove_earlier_machine(dir)) {
    std::fprintf(stderr, "ulpmc-sim init: cannot remove the earlier machine in %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return simcli::kExitFailure;
  }
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  sim::machine_init(*machine, options.board);
  machine->bsl.vendor = static_cast<uint8_t>(options.vendor);
  machine->bsl.reject_rule = options.vendor != 0 ? 1u : 0u;
  if (options.custom_image) {
    // Replace the default factory image by one with the requested version.
    std::memset(machine->memory, 0xFF, sizeof machine->memory);
    std::memset(machine->written, 0, sizeof machine->written);
    sim::machine_write_image(*machine, options.major, options.minor, options.text.c_str());
  }
  if (!sim::save_machine(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim init: cannot write the machine into %s\n", dir.c_str());
    return simcli::kExitFailure;
  }
  return simcli::kExitOk;
}
