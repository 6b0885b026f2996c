// _wsystem as Windows' C runtime has it. There the command goes to `cmd /c`; here to /bin/sh,
// after the two steps that make it mean to /bin/sh what it means to cmd:
// - cmd's /c rule: a command that begins with a quote and holds more than two quotes loses its
//   first and its last quote (so a quoted program path is passed wrapped in one more pair);
// - text in double quotes is literal to cmd (but for %VAR%, which the system never sends) and
//   becomes a single-quoted word for /bin/sh, where $, ` and \ would otherwise act;
// - cmd looks for a program in the current directory before the PATH, and so does the shell.
// The whole exit status comes back, as on Windows, also beyond the 8 bits a POSIX wait status
// holds: a simulated-world program records it in the file named by ULPMC_EXIT_STATUS_FILE.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32/standin_text.h"
#include "win32/win32_standin.h"

namespace {

std::string after_cmd_quote_rule(const std::string& command) {
  std::size_t quotes = 0;
  for (char c : command) quotes += c == '"' ? 1u : 0u;
  if (command.empty() || command[0] != '"' || quotes <= 2) return command;
  std::string stripped = command.substr(1);
  stripped.erase(stripped.rfind('"'), 1);
  return stripped;
}

std::string for_sh(const std::string& command) {
  std::string sh;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      sh += '\'';
    } else if (quoted && c == '\'') {
      sh += "'\\''";
    } else {
      sh += c;
    }
  }
  if (quoted) sh += '\'';  // cmd ends an open quote at the end of the line
  return sh;
}

// The status the child recorded, when it agrees with the 8 bits the wait status kept.
int whole_status(const char* status_file, int low_bits) {
  std::FILE* file = std::fopen(status_file, "r");
  if (file == nullptr) return low_bits;
  long recorded = 0;
  const bool read = std::fscanf(file, "%ld", &recorded) == 1;
  std::fclose(file);
  if (!read || recorded < INT32_MIN || recorded > INT32_MAX || (recorded & 0xFF) != low_bits) return low_bits;
  return static_cast<int>(recorded);
}

}  // namespace

int _wsystem(const wchar_t* command) {
  std::string text;
  if (!utf8_of_wide(command, text)) return -1;
  const std::string sh_command = "PATH=.:\"$PATH\"; " + for_sh(after_cmd_quote_rule(text));

  const char* tmp = std::getenv("TMPDIR");
  std::string status_file = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ulpmc-exit-XXXXXX";
  const int fd = ::mkstemp(&status_file[0]);
  if (fd >= 0) {
    ::close(fd);
    ::setenv(ULPMC_EXIT_STATUS_FILE_VARIABLE, status_file.c_str(), 1);
  }
  // Windows' system() flushes every stream first, so output keeps its order around the child's.
  std::fflush(nullptr);
  const int status = std::system(sh_command.c_str());
  int result = -1;
  if (status != -1 && WIFEXITED(status)) {
    result = WEXITSTATUS(status);
    if (fd >= 0) result = whole_status(status_file.c_str(), result);
  }
  if (fd >= 0) {
    ::unsetenv(ULPMC_EXIT_STATUS_FILE_VARIABLE);
    ::unlink(status_file.c_str());
  }
  return result;
}
