// `ulpmc-sim replay`: the machine answers from a recorded ulpmcflash log instead of the EC model.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/pe_version_writer.h"
#include "host/sim_state.h"
#include "host/whole_file.h"
#include "replay/log_reader.h"
#include "replay/replay_store.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

const char kReplayUsage[] =
    "usage: ulpmc-sim replay [--run N] LOG     answer from run N of LOG (default: its last run)\n"
    "       ulpmc-sim replay --check [--run N] LOG   only read LOG and say what it holds\n"
    "       ulpmc-sim replay --off                the EC model answers again\n"
    "       ulpmc-sim replay --status             how far the replay got (exit 1 unless complete)\n";

bool make_dirs(const std::string& path) {
  std::string part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

const char* driver_text(sim::replay::DriverFile driver) {
  switch (driver) {
    case sim::replay::DriverFile::kCurrent:
      return "driver 1.0";
    case sim::replay::DriverFile::kTooOld:
      return "driver 0.9 (too old)";
    case sim::replay::DriverFile::kMissing:
      return "no driver file";
  }
  return "";
}

// The machine around the replay: its board, the rights, the driver file, the virtual clock, and
// the record of devices an interrupted run left disabled.
bool prepare_machine(const std::string& dir, const sim::replay::Recording& recording, std::string& error) {
  if (!make_dirs(dir)) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  // A run that no board answered tried them all; its machine is one of the last board.
  const uint32_t board = recording.board != 0 ? recording.board : ULPMC_BOARD_COUNT;
  sim::machine_init(*machine, static_cast<sim::Board>(board));
  machine->virtual_clock = 1;
  machine->elevated = recording.elevated ? 1u : 0u;
  if (!sim::save_machine(dir, *machine)) {
    error = "cannot save the machine in " + dir;
    return false;
  }
  // The record of disabled devices an earlier run left, when the recorded run found one.
  const std::string record_dir = dir + "/" + sim::kDriveRoot + "/ProgramData/" ULPMC_RECORD_FOLDER_NAME;
  const std::string record = record_dir + "/" ULPMC_RECORD_FILE_NAME;
  std::remove(record.c_str());
  if ((recording.left_disabled | recording.not_enabled) != 0) {
    std::string text = ULPMC_RECORD_HEADING "\n";
    for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
      if ((recording.left_disabled & (1u << d)) != 0) text += std::string(ulpmc_device_label(d)) + "\n";
    }
    if (recording.not_enabled != 0) text += ULPMC_RECORD_NOT_ENABLED_HEADING "\n";
    for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
      if ((recording.not_enabled & (1u << d)) != 0) text += std::string(ulpmc_device_label(d)) + "\n";
    }
    if (!make_dirs(record_dir) ||
        !sim::write_file_atomically(record, std::vector<uint8_t>(text.begin(), text.end()), error)) {
      error = "cannot write " + record + (error.empty() ? "" : ": " + error);
      return false;
    }
  }
  std::string driver_path;
  if (!sim::map_windows_path(dir, sim::kDriverWindowsPath, driver_path)) {
    error = "cannot map the driver path";
    return false;
  }
  if (recording.driver == sim::replay::DriverFile::kMissing) {
    std::remove(driver_path.c_str());
    return true;
  }
  sim::PeImageSpec image_spec;
  sim::parse_version_quad(recording.driver == sim::replay::DriverFile::kTooOld ? "0.9" : "1.0", image_spec.product);
  image_spec.file = image_spec.product;
  image_spec.with_version_resource = true;
  return sim::write_file_atomically(driver_path, sim::build_pe_image(image_spec), error);
}

int replay_status(const std::string& dir) {
  std::vector<uint8_t> buffer;
  sim::replay::Script script = {};
  std::unique_ptr<sim::replay::State> state(new sim::replay::State());
  if (!sim::replay::load_replay(dir, buffer, script, *state)) {
    std::printf("replay: none\n");
    return simcli::kExitFailure;
  }
  std::printf("replay: %s\n", sim::replay::describe_progress(script, *state).c_str());
  return sim::replay::replay_complete(script, *state) ? simcli::kExitOk : simcli::kExitFailure;
}

}  // namespace

int run_replay_command(const std::string& dir, int argc, char** argv) {
  bool check_only = false;
  uint32_t run = 0;
  std::string log;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--off" && argc == 2) {
      sim::replay::remove_script(dir);
      std::printf("replay off: the EC model answers\n");
      return simcli::kExitOk;
    }
    if (arg == "--status" && argc == 2) return replay_status(dir);
    if (arg == "--check") {
      check_only = true;
    } else if (arg == "--run" && i + 1 < argc) {
      if (!simcli::parse_number(argv[++i], 1000000u, run) || run == 0) {
        std::fprintf(stderr, "ulpmc-sim replay: --run needs a run number from 1\n");
        return simcli::kExitBadInput;
      }
    } else if (log.empty() && !arg.empty() && arg[0] != '-') {
      log = arg;
    } else {
      std::fprintf(stderr, "ulpmc-sim replay: unexpected argument '%s'\n%s", arg.c_str(), kReplayUsage);
      return simcli::kExitBadInput;
    }
  }
  if (log.empty()) {
    std::fputs(kReplayUsage, stderr);
    return simcli::kExitBadInput;
  }
  std::string text;
  std::string error;
  if (!simcli::read_text_file(log, text, error)) {
    std::fprintf(stderr, "ulpmc-sim replay: %s: %s\n", log.c_str(), error.c_str());
    return simcli::kExitFailure;
  }
  sim::replay::Recording recording;
  if (!sim::replay::read_recording(text, run, recording, error)) {
    std::fprintf(stderr, "ulpmc-sim replay: %s: %s\n", log.c_str(), error.c_str());
    return simcli::kExitBadInput;
  }
  std::printf(
      "run %u of %u (log lines %u-%u): %s, %s%s, %u exchanges (%u unproven register reads), %u PnpSwitch runs\n",
      recording.run, recording.runs, recording.first_line, recording.last_line,
      recording.board != 0 ? simcli::board_label(recording.board) : "no board answered", driver_text(recording.driver),
      recording.elevated ? "" : ", not elevated", recording.exchanges, recording.optional, recording.switches);
  if (check_only) return simcli::kExitOk;
  if (!prepare_machine(dir, recording, error) || !sim::replay::install_script(dir, recording.script, error)) {
    std::fprintf(stderr, "ulpmc-sim replay: %s\n", error.c_str());
    return simcli::kExitFailure;
  }
  std::printf("replaying %s in %s\n", log.c_str(), dir.c_str());
  return simcli::kExitOk;
}
