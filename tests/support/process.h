// Runs a built binary as a process, the way a user would, and collects what it gave back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv` (argv[0] is the program path) in `working_dir` with the current environment plus
// `environment` (an empty value removes the variable). Standard input is empty.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& working_dir,
                          const std::map<std::string, std::string>& environment = {});

// A process started and not yet waited for; its output goes to files that can be read meanwhile.
struct RunningProcess {
  int pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string out_name;
  std::string err_name;
};

// Starts `argv` as run_process does (default signal dispositions, nothing blocked) and returns
// at once.
RunningProcess start_process(const std::vector<std::string>& argv, const std::string& working_dir,
                             const std::map<std::string, std::string>& environment = {});
// Standard output written so far.
std::string output_so_far(const RunningProcess& process);

// Waits until the process has written `text`; false after a minute, a guard against a hang rather
// than a timing assertion.
bool wait_for_output(const RunningProcess& process, const std::string& text);

// How often `wanted` stands in `lines`.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& wanted);
// Waits for the process and collects what it gave back.
ProcessResult finish_process(RunningProcess& process);

// Lines of an easylogging++ default-format console stream as "LEVEL message", timestamps dropped.
std::vector<std::string> log_lines(const std::string& console_output);

}  // namespace test
