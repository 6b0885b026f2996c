// `ulpmc-sim replay`: the machine answers from a recorded ulpmcflash log instead of the EC model.
#include <cstdio>
#include <filesystem>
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

// Sets a machine folder up to answer from a recorded log, reports how far such a replay got, or
// turns it off. For a log, one run is parsed into a Recording and summed up on one line, where the
// driver wording is used; a check stops there. Otherwise prepare_machine writes the surroundings
// the recorded run saw, and the script is installed last, so a failed preparation installs no new
// script. The work is done on files in the folder, and the outcome is returned as an exit code.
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
  std::error_code made;
  // A folder that already exists is no error here, so a replay can be set up again in the same
  // place.
  std::filesystem::create_directories(dir, made);
  if (made) {
    error = "cannot create " + dir + ": " + made.message();
    return false;
  }
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  // A run that no board answered tried them all; its machine is one of the last board.
  const uint32_t board = recording.board != 0 ? recording.board : ULPMC_BOARD_COUNT;
  // machine_init comes first, since the clock and rights set below are changes to the machine it
  // prepares.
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
  // Removed whatever the recording holds, so a record from an earlier replay in this folder cannot
  // show up in this one. The result is ignored because the file may not exist.
  std::remove(record.c_str());
  // Both fields are masks with bit d for device d: a left_disabled of 5 lists the labels of
  // devices 0 and 2.
  if ((recording.left_disabled | recording.not_enabled) != 0) {
    std::string text = ULPMC_RECORD_HEADING "\n";
    for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
      if ((recording.left_disabled & (1u << d)) != 0) text += std::string(ulpmc_device_label(d)) + "\n";
    }
    // The second heading and its devices follow the first list. The first heading is written even
    // when left_disabled is 0 and only not_enabled has bits.
    if (recording.not_enabled != 0) text += ULPMC_RECORD_NOT_ENABLED_HEADING "\n";
    for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
      if ((recording.not_enabled & (1u << d)) != 0) text += std::string(ulpmc_device_label(d)) + "\n";
    }
    std::filesystem::create_directories(record_dir, made);
    if (made || !sim::write_file_atomically(record, std::vector<uint8_t>(text.begin(), text.end()), error)) {
      // When the folder could not be made, the write was skipped and error may hold no reason, so
      // the colon is added only if there is text to follow it.
      error = "cannot write " + record + (error.empty() ? "" : ": " + error);
      return false;
    }
  }
  std::string driver_path;
  if (!sim::map_windows_path(dir, sim::kDriverWindowsPath, driver_path)) {
    error = "cannot map the driver path";
    return false;
  }
  // A driver file left by an earlier setup has to go, or the run would find one where the
  // recording had none.
  if (recording.driver == sim::replay::DriverFile::kMissing) {
    std::remove(driver_path.c_str());
    return true;
  }
  sim::PeImageSpec image_spec;
  // The versions match the wording of driver_text. Product and file version get the same quad, so
  // the image carries one version whichever of the two is read.
  sim::parse_version_quad(recording.driver == sim::replay::DriverFile::kTooOld ? "0.9" : "1.0", image_spec.product);
  image_spec.file = image_spec.product;
  image_spec.with_version_resource = true;
  return sim::write_file_atomically(driver_path, sim::build_pe_image(image_spec), error);
}

// Exits with success only for a complete replay, so a script can test the exit code; no replay at
// all and an unfinished one both give kExitFailure.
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

// What `replay` was asked to do.
struct ReplayOptions {
  bool off = false;
  bool status = false;
  // Stops after the summary line, before anything in the machine folder is touched.
  bool check_only = false;
  uint32_t run = 0;  // 0: the log's last run
  // Empty when no LOG was given, which is accepted only with off or status.
  std::string log;
};

int replay(const std::string& dir, const ReplayOptions& options) {
  // Handled before the log is looked at, so turning a replay off needs no readable LOG.
  if (options.off) {
    sim::replay::remove_script(dir);
    std::printf("replay off: the EC model answers\n");
    return simcli::kExitOk;
  }
  if (options.status) return replay_status(dir);
  // LOG cannot be marked as required on the command line, because --off and --status go without
  // it, so its absence is caught here.
  if (options.log.empty()) {
    std::fprintf(stderr, "ulpmc-sim replay: give a LOG, --off or --status\n");
    return simcli::kExitBadInput;
  }
  const std::string& log = options.log;
  std::string text;
  std::string error;
  if (!simcli::read_text_file(log, text, error)) {
    std::fprintf(stderr, "ulpmc-sim replay: %s: %s\n", log.c_str(), error.c_str());
    return simcli::kExitFailure;
  }
  sim::replay::Recording recording;
  // A run that cannot be taken from the text counts as bad input, while a file that cannot be read
  // above counts as a failure.
  if (!sim::replay::read_recording(text, options.run, recording, error)) {
    std::fprintf(stderr, "ulpmc-sim replay: %s: %s\n", log.c_str(), error.c_str());
    return simcli::kExitBadInput;
  }
  std::printf(
      "run %u of %u (log lines %u-%u): %s, %s%s, %u exchanges (%u unproven register reads), %u PnpSwitch runs\n",
      recording.run, recording.runs, recording.first_line, recording.last_line,
      recording.board != 0 ? simcli::board_label(recording.board) : "no board answered", driver_text(recording.driver),
      recording.elevated ? "" : ", not elevated", recording.exchanges, recording.optional, recording.switches);
  if (options.check_only) return simcli::kExitOk;
  // The order matters: install_script runs only if the machine was prepared, and both leave their
  // reason in the same error.
  if (!prepare_machine(dir, recording, error) || !sim::replay::install_script(dir, recording.script, error)) {
    std::fprintf(stderr, "ulpmc-sim replay: %s\n", error.c_str());
    return simcli::kExitFailure;
  }
  std::printf("replaying %s in %s\n", log.c_str(), dir.c_str());
  return simcli::kExitOk;
}

}  // namespace

simcli::Command simcli::add_replay_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("replay", "answer from a recorded ulpmcflash log");
  auto options = std::make_shared<ReplayOptions>();
  CLI::Option* log = app->add_option("LOG", options->log, "the recorded log");
  CLI::Option* check = app->add_flag("--check", options->check_only, "only read LOG and say what it holds");
  // The --run callback keeps this plain reference, so options must outlive parsing; the shared
  // pointer captured by the returned command's function sees to that.
  uint32_t& run = options->run;
  CLI::Option* run_option = app->add_option_function<std::string>(
                                   "--run",
                                   [&run](const std::string& value) {
                                     // "0" parses as a number but is refused, because 0 in
                                     // ReplayOptions means that no run was chosen.
                                     if (!parse_number(value, 1000000u, run) || run == 0) {
                                       refuse("--run", "needs a run number from 1");
                                     }
                                   },
                                   "answer from run N of LOG (default: its last run)")
                                ->type_name("N");
  app->add_flag("--off", options->off, "the EC model answers again")->excludes(log, check, run_option);
  // The exclusion finds --off by its name, so --off has to be added to the subcommand before this.
  app->add_flag("--status", options->status, "how far the replay got (exit 1 unless complete)")
      ->excludes(log, check, run_option)
      ->excludes("--off");
  return {app, [options](const std::string& dir) { return replay(dir, *options); }};
}
