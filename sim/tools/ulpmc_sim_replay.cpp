// `ulpmc-sim replay`: the machine answers from a recorded ulpmcflash log instead of the EC model.
// `ulpmc-sim record`: runs a program (ulpmcflash) against the machine and keeps its log, which is
// a recording `replay` takes as it is.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/sim_state.h"
#include "replay/log_reader.h"
#include "replay/replay_store.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

const char kReplayUsage[] =
    "usage: ulpmc-sim replay [--run N] LOG     answer from run N of LOG (default: its last run)\n"
    "       ulpmc-sim replay --check [--run N] LOG   only read LOG and say what it holds\n"
    "       ulpmc-sim replay --off                the EC model answers again\n"
    "       ulpmc-sim replay --status             how far the replay got (exit 1 unless complete)\n";

const char kRecordUsage[] =
    "usage: ulpmc-sim record [--with FILE]... LOG -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM in a fresh folder (holding a copy of each FILE) against the machine, with\n"
    "PnpSwitch.exe on PATH, and copies the log it wrote (myeasylog.log) to LOG.\n";

constexpr std::size_t kMaxLogSize = 64u * 1024u * 1024u;

bool read_text(const std::string& path, std::string& text, std::string& error) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxLogSize) {
    error = "larger than 64 MiB; give one run of the log";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open it";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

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
  sim::machine_init(*machine, recording.board != 0 ? static_cast<sim::Board>(recording.board) : sim::kBoardTessel8);
  machine->virtual_clock = 1;
  machine->elevated = recording.elevated ? 1u : 0u;
  if (!sim::save_machine(dir, *machine)) {
    error = "cannot save the machine in " + dir;
    return false;
  }
  // The record of disabled devices an interrupted run left, when the recorded run found one.
  const std::string record_dir = dir + "/" + sim::kDriveRoot + "/ProgramData/ulpmcflash";
  const std::string record = record_dir + "/disabled-devices.txt";
  std::remove(record.c_str());
  if (recording.left_disabled != 0) {
    static const char* const kLabels[] = {"battery 0", "battery 1", "battery 2", "touch panel"};
    std::string text;
    for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
      if ((recording.left_disabled & (1u << d)) != 0) text += std::string(kLabels[d]) + "\n";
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
  if (!read_text(log, text, error)) {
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

int run_record_command(const std::string& dir, int argc, char** argv) {
  std::vector<std::string> with;
  std::string log;
  int program = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      program = i + 1;
      break;
    }
    if (arg == "--with" && i + 1 < argc) {
      with.push_back(argv[++i]);
    } else if (log.empty() && !arg.empty() && arg[0] != '-') {
      log = arg;
    } else {
      std::fprintf(stderr, "ulpmc-sim record: unexpected argument '%s'\n%s", arg.c_str(), kRecordUsage);
      return simcli::kExitBadInput;
    }
  }
  if (log.empty() || program < 0 || program >= argc) {
    std::fputs(kRecordUsage, stderr);
    return simcli::kExitBadInput;
  }
  sim::Machine probe = {};
  if (!sim::load_machine(dir, probe)) {
    std::fprintf(stderr, "ulpmc-sim record: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ulpmc-record-XXXXXX";
  if (::mkdtemp(&work[0]) == nullptr) {
    std::fprintf(stderr, "ulpmc-sim record: cannot create a work folder: %s\n", std::strerror(errno));
    return simcli::kExitFailure;
  }
  auto cleanup = [&work]() {
    const std::string command = "rm -rf '" + work + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ulpmc-sim record: %s left behind\n", work.c_str());
  };
  for (const std::string& file : with) {
    std::string text;
    std::string error;
    const std::size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (!read_text(file, text, error) ||
        !sim::write_file_atomically(work + "/" + name, std::vector<uint8_t>(text.begin(), text.end()), error)) {
      std::fprintf(stderr, "ulpmc-sim record: %s: %s\n", file.c_str(), error.c_str());
      cleanup();
      return simcli::kExitFailure;
    }
  }
  // PnpSwitch.exe is built beside ulpmc-sim.
  char self[4096];
  const ssize_t self_length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string tools = ".";
  if (self_length > 0) {
    tools.assign(self, static_cast<std::size_t>(self_length));
    tools = tools.substr(0, tools.rfind('/'));
  }
  std::string absolute_dir = dir;
  if (dir[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) absolute_dir = std::string(cwd) + "/" + dir;
  }
  std::string absolute_program = argv[program];
  if (absolute_program.find('/') != std::string::npos && absolute_program[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) absolute_program = std::string(cwd) + "/" + absolute_program;
  }

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char* path = std::getenv("PATH");
    const std::string new_path = tools + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    ::setenv("PATH", new_path.c_str(), 1);
    ::setenv("ULPMC_SIM_DIR", absolute_dir.c_str(), 1);
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    // The log file is the recording; the console's copy of it stays out of this command's output.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0) ::_exit(126);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(absolute_program.c_str()));
    for (int i = program + 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "ulpmc-sim record: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    std::fprintf(stderr, "ulpmc-sim record: the program could not be run\n");
    cleanup();
    return simcli::kExitFailure;
  }
  std::string text;
  std::string error;
  const bool have_log = read_text(work + "/myeasylog.log", text, error);
  cleanup();
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "ulpmc-sim record: the program did not exit normally\n");
    return simcli::kExitFailure;
  }
  if (!have_log) {
    std::fprintf(stderr, "ulpmc-sim record: the program left no myeasylog.log (%s)\n", error.c_str());
    return simcli::kExitFailure;
  }
  if (!sim::write_file_atomically(log, std::vector<uint8_t>(text.begin(), text.end()), error)) {
    std::fprintf(stderr, "ulpmc-sim record: %s: %s\n", log.c_str(), error.c_str());
    return simcli::kExitFailure;
  }
  std::printf("exit code %d\n", WEXITSTATUS(status));
  return simcli::kExitOk;
}
