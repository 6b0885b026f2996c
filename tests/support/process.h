// Runs a built binary as a process, the way a user would, and collects what it gave back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv` (argv[0] is the program path) in `working_dir` with the current environment plus
// `environment` (an empty value removes the variable). Standard input is empty.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& working_dir,
                          const std::map<std::string, std::string>& environment = {});

// Lines of an easylogging++ default-format console stream as "LEVEL message", timestamps dropped.
std::vector<std::string> log_lines(const std::string& console_output);

}  // namespace test
