// `ulpmc-sim record`: runs a program (ulpmcflash) against the machine in a fresh folder and keeps
// its log, which is a recording `ulpmc-sim replay` takes as it is.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/sim_state.h"
#include "host/whole_file.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

// What `record` was asked to do: the files to copy, the log to keep, the program and its arguments.
struct RecordArgs {
  std::vector<std::string> with;
  std::string log;
  std::vector<std::string> program;
};

// Removes the work folder and everything in it, not following links.
void remove_folder(const std::string& work) {
  std::error_code error;
  std::filesystem::remove_all(work, error);
  if (error) {
    std::fprintf(stderr, "ulpmc-sim record: %s left behind\n", work.c_str());
  }
}

// A copy of each --with file in the work folder, under its own name.
bool copy_with_files(const std::vector<std::string>& with, const std::string& work) {
  for (const std::string& file : with) {
    std::string text;
    std::string error;
    const std::string name = std::filesystem::path(file).filename();
    if (!simcli::read_text_file(file, text, error) ||
        !sim::write_file_atomically(work + "/" + name, std::vector<uint8_t>(text.begin(), text.end()), error)) {
      std::fprintf(stderr, "ulpmc-sim record: %s: %s\n", file.c_str(), error.c_str());
      return false;
    }
  }
  return true;
}

// PnpSwitch.exe is built beside ulpmc-sim.
std::string tools_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "." : self.parent_path().string();
}

// `path` from the current directory, for a child that runs elsewhere.
std::string from_here(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Runs the program in `work` with the machine and PnpSwitch.exe, its standard output dropped (the
// log file is the recording); false when it could not be run or waited for.
bool run_program(const std::vector<std::string>& program, const std::string& work, const std::string& dir,
                 int& status) {
  const std::string tools = tools_folder();
  const std::string absolute_dir = from_here(dir);
  std::string absolute_program = program[0];
  if (absolute_program.find('/') != std::string::npos) absolute_program = from_here(absolute_program);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char* path = std::getenv("PATH");
    const std::string new_path = tools + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    ::setenv("PATH", new_path.c_str(), 1);
    ::setenv("ULPMC_SIM_DIR", absolute_dir.c_str(), 1);
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0) ::_exit(126);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(absolute_program.c_str()));
    for (size_t i = 1; i < program.size(); ++i) args.push_back(const_cast<char*>(program[i].c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "ulpmc-sim record: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  return pid > 0 && ::waitpid(pid, &status, 0) == pid;
}

// The program's log copied to LOG, once it has exited.
int keep_log(int status, bool have_log, const std::string& text, const std::string& log, std::string& error) {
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

int record(const std::string& dir, const RecordArgs& args) {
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
  if (!copy_with_files(args.with, work)) {
    remove_folder(work);
    return simcli::kExitFailure;
  }
  int status = 0;
  if (!run_program(args.program, work, dir, status)) {
    std::fprintf(stderr, "ulpmc-sim record: the program could not be run\n");
    remove_folder(work);
    return simcli::kExitFailure;
  }
  std::string text;
  std::string error;
  const bool have_log = simcli::read_text_file(work + "/myeasylog.log", text, error);
  remove_folder(work);
  return keep_log(status, have_log, text, args.log, error);
}

}  // namespace

simcli::Command simcli::add_record_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("record", "run PROGRAM against the machine, keep its log as LOG");
  app->footer(
      "Runs PROGRAM in a fresh folder (holding a copy of each FILE) against the machine, with\n"
      "PnpSwitch.exe on PATH, and copies the log it wrote (myeasylog.log) to LOG. Give -- before\n"
      "PROGRAM when its arguments start with a dash.\n");
  auto args = std::make_shared<RecordArgs>();
  app->add_option("--with", args->with, "a file to copy into the folder")->type_name("FILE")->allow_extra_args(false);
  app->add_option("LOG", args->log, "where the log is kept")->required();
  app->add_option("PROGRAM", args->program, "the program and its arguments")->required();
  return {app, [args](const std::string& dir) { return record(dir, *args); }};
}
