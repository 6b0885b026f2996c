// ulpmc-sim: creates, configures and inspects the simulated machine in ULPMC_SIM_DIR (or the
// directory given with --dir before the subcommand).
#include <cstdio>
#include <cstring>
#include <string>

#include "host/sim_state.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

const char kUsage[] =
    "usage: ulpmc-sim [--dir DIR] COMMAND [ARGS]\n"
    "The machine lives in DIR, or in the directory named by ULPMC_SIM_DIR.\n"
    "\n"
    "commands:\n"
    "  init --board %s [--vendor 0|1|2] [--factory-version W1.W2]\n"
    "       [--factory-string TEXT]      create a fresh machine (the directory too)\n"
    "  set KEY=VALUE ...                 change the machine (all or nothing)\n"
    "  status [--json]                   show the machine\n"
    "  dump FILE                         write the programmed bytes as TI-TXT (- = stdout)\n"
    "  driver ...                        the EC driver file of the machine\n"
    "  replay [--run N] LOG | --off | --status   answer from a recorded ulpmcflash log\n"
    "  record [--with FILE]... LOG -- PROGRAM [ARGS...]   run PROGRAM, keep its log as LOG\n"
    "\n"
    "set keys:\n"
    "  vendor=0|1|2 (also sets reject-rule: on unless 0), ci=N, api=N, pi=N, password=ff|vectors,\n"
    "  reject-rule=on|off, mode=application|bootloader, handle-open=0\n"
    "  accessory-id=N, charging-status=N, internal-soc=N, external-soc=N\n"
    "  fw-version=W1.W2 | fw-version=image, fw-string=TEXT | fw-string=image\n"
    "  clock=virtual|real, seed=N, reset-counters, elevated=1|0 (the user's administrator rights)\n"
    "  device.<battery0|battery1|battery2|touchpanel>.<present|enabled>=0|1\n"
    "  device.<name>.<disable-status|enable-status|enable-refusals>=N\n"
    "  fault.<kind>=off | fault.<kind>=nth:N[,times:N][,rate:PPM][,value:V][,command:0xNN]\n"
    "    kinds: interface-absent open-refused ioctl-failure close-failure short-reply\n"
    "           ack-byte bad-crc bad-header message-code write-dropped flash-bit-flip\n"
    "numbers: decimal or 0x hexadecimal\n";

// The usage with the boards of the board table.
void print_usage(std::FILE* out) { std::fprintf(out, kUsage, simcli::board_choices("|").c_str()); }

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::string dir;
  bool have_dir = false;
  if (argc > 1 && std::strcmp(argv[1], "--dir") == 0) {
    if (argc < 3 || argv[2][0] == '\0') {
      std::fprintf(stderr, "ulpmc-sim: --dir needs a directory\n");
      return simcli::kExitBadInput;
    }
    dir = argv[2];
    have_dir = true;
    first = 3;
  }
  if (first >= argc) {
    print_usage(stderr);
    return simcli::kExitBadInput;
  }
  const std::string command = argv[first];
  if (command == "help" || command == "--help" || command == "-h") {
    print_usage(stdout);
    return simcli::kExitOk;
  }
  if (!have_dir && !sim::machine_dir_from_env(dir)) {
    std::fprintf(stderr,
                 "ulpmc-sim: ULPMC_SIM_DIR is not set or empty; set it to the machine's "
                 "directory or give --dir DIR\n");
    return simcli::kExitBadInput;
  }
  const int count = argc - first;
  char** args = argv + first;
  if (command == "init") return run_init_command(dir, count, args);
  if (command == "set") return run_set_command(dir, count, args);
  if (command == "status") return run_status_command(dir, count, args);
  if (command == "dump") return run_dump_command(dir, count, args);
  if (command == "driver") return run_driver_command(dir, count, args);
  if (command == "replay") return run_replay_command(dir, count, args);
  if (command == "record") return run_record_command(dir, count, args);
  std::fprintf(stderr, "ulpmc-sim: unknown command '%s'\n", command.c_str());
  print_usage(stderr);
  return simcli::kExitBadInput;
}
