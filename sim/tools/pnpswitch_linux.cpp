// Stand-in for PnpSwitch.exe: switches a device of the simulated machine.
//   PnpSwitch.exe /c "<class guid>" /d "<instance path>" /e true|false
// Exit status: the answer of the machine or of the recording replayed in its place (0 =
// switched), 87 for a bad command line, 3 when there is no machine to switch in. A status beyond
// the 8 bits of a POSIX exit status (1223, say) is also written to the file named by
// ULPMC_EXIT_STATUS_FILE, where the stand-in's _wsystem reads the whole status back as Windows
// would give it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answerers/folder_answerer.h"
#include "core/answerer.h"
#include "host/sim_state.h"
#include "tools/pnp_switch_args.h"

namespace {

int exit_status(int32_t status) {
  const char* status_file = std::getenv("ULPMC_EXIT_STATUS_FILE");
  if (status_file != nullptr && status_file[0] != '\0') {
    std::FILE* file = std::fopen(status_file, "w");
    if (file != nullptr) {
      std::fprintf(file, "%ld\n", static_cast<long>(status));
      if (std::fclose(file) != 0) std::fprintf(stderr, "PnpSwitch.exe: could not record the status\n");
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  sim::PnpSwitchArgs args = {};
  const int bad = sim::parse_pnp_switch_args(argc, argv, args);
  if (bad != 0) return bad;

  std::string dir;
  if (!sim::machine_dir_from_env(dir)) {
    std::fprintf(stderr, "PnpSwitch.exe: ULPMC_SIM_DIR is not set\n");
    return sim::kPnpSwitchNoMachine;
  }
  const sim_answerer answerer = sim::folder_answerer(dir);
  return exit_status(
      answerer.kind->switch_device(answerer.self, args.class_guid, args.instance_path, args.enable ? 1u : 0u));
}
