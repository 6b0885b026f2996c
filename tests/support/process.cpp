#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>
#include <stdexcept>

extern char** environ;

namespace test {
namespace {

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) merged[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

RunningProcess start_process(const std::vector<std::string>& argv, const std::string& working_dir,
                             const std::map<std::string, std::string>& environment) {
  // Output goes to files rather than pipes, so a chatty child can never block on a full pipe.
  RunningProcess process;
  char out_name[] = "/tmp/ulpmc-out-XXXXXX";
  char err_name[] = "/tmp/ulpmc-err-XXXXXX";
  process.out_fd = ::mkstemp(out_name);
  process.err_fd = ::mkstemp(err_name);
  if (process.out_fd < 0 || process.err_fd < 0) throw std::runtime_error("mkstemp failed");
  process.out_name = out_name;
  process.err_name = err_name;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, process.out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, process.err_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  // As a user's shell starts a program: default signal dispositions and nothing blocked, even
  // when the test itself runs as a background job with SIGINT ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal_number);
  sigset_t nothing_blocked;
  sigemptyset(&nothing_blocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &nothing_blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env_strings = merged_environment(environment);
  std::vector<char*> env_pointers;
  for (std::string& entry : env_strings) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> arg_strings = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : arg_strings) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, arg_pointers[0], &actions, &attributes, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  process.pid = spawned == 0 ? pid : -1;
  return process;
}

std::string output_so_far(const RunningProcess& process) {
  const int fd = ::open(process.out_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text = read_all(fd);
  ::close(fd);
  return text;
}

ProcessResult finish_process(RunningProcess& process) {
  ProcessResult result;
  if (process.pid > 0) {
    int status = 0;
    while (::waitpid(process.pid, &status, 0) < 0) {}
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    process.pid = -1;
  }
  ::lseek(process.out_fd, 0, SEEK_SET);
  ::lseek(process.err_fd, 0, SEEK_SET);
  result.out = read_all(process.out_fd);
  result.err = read_all(process.err_fd);
  ::close(process.out_fd);
  ::close(process.err_fd);
  ::unlink(process.out_name.c_str());
  ::unlink(process.err_name.c_str());
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& working_dir,
                          const std::map<std::string, std::string>& environment) {
  RunningProcess process = start_process(argv, working_dir, environment);
  return finish_process(process);
}

std::vector<std::string> log_lines(const std::string& console_output) {
  // Default format: "2026-12-16 11:00:00,123 LEVEL [default] message"; TRACE adds "[func] [loc]".
  static const std::regex kLine(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (TRACE|DEBUG|INFO|WARNING|ERROR|FATAL|VERBOSE) \[default\] (\[[^\]]*\] \[[^\]]*\] )?(.*)$)");
  std::vector<std::string> lines;
  std::istringstream in(console_output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch match;
    if (std::regex_match(line, match, kLine)) lines.push_back(match[1].str() + " " + match[3].str());
  }
  return lines;
}

bool wait_for_output(const RunningProcess& process, const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (output_so_far(process).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& wanted) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), wanted));
}

}  // namespace test
