// _wsystem as Windows' C runtime has it. There the command goes to `cmd /c`; here to /bin/sh,
// after the two steps that make it mean to /bin/sh what it means to cmd:
// - cmd's /c rule: a command that begins with a quote and holds more than two quotes loses its
//   first and its last quote (so a quoted program path is passed wrapped in one more pair);
// - text in double quotes is literal to cmd (but for %VAR%, which the system never sends) and
//   becomes a single-quoted word for /bin/sh, where $, ` and \ would otherwise act;
// - cmd looks for a program in the current directory before the PATH, and so does the shell.
// The whole exit status comes back, as on Windows, also beyond the 8 bits a POSIX wait status
// holds: a simulated-world program records it in the file named by ULPMC_EXIT_STATUS_FILE. A
// command ended by a signal gives 128 + the signal's number, as a shell reports it (on Windows a
// killed process has an exit code too); -1 with errno set is left for a shell that never started.
// Unlike system(), the caller keeps its own SIGINT and SIGQUIT while it waits: a Ctrl+C that
// reaches it then goes to its console control handler, as on Windows.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/standin_text.h"
#include "win32/win32_standin.h"

extern char** environ;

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

// The environment of this process with `name`=`value` in place of any earlier entry of that name.
std::vector<std::string> environment_with(const char* name, const std::string& value) {
  std::vector<std::string> environment;
  const std::size_t name_length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, name_length) == 0 && (*entry)[name_length] == '=') continue;
    environment.emplace_back(*entry);
  }
  if (!value.empty()) environment.push_back(std::string(name) + "=" + value);
  return environment;
}

// Runs /bin/sh -c `command` and waits for it; its wait status, or -1 with errno set when the shell
// could not be started.
int run_shell(const std::string& command, const std::vector<std::string>& environment) {
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char shell[] = "/bin/sh";
  char dash_c[] = "-c";
  std::string text = command;
  char* argv[] = {shell, dash_c, &text[0], nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, shell, nullptr, nullptr, argv, envp.data());
  if (spawned != 0) {
    errno = spawned;
    return -1;
  }
  int status = 0;
  // A signal handled meanwhile (the console control handler's) does not end the wait.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

int _wsystem(const wchar_t* command) {
  const int caller_errno = errno;
  std::string text;
  if (!utf8_of_wide(command, text)) {
    errno = EINVAL;
    return -1;
  }
  const std::string sh_command = "PATH=.:\"$PATH\"; " + for_sh(after_cmd_quote_rule(text));

  const char* tmp = std::getenv("TMPDIR");
  std::string status_file = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ulpmc-exit-XXXXXX";
  const int fd = ::mkstemp(&status_file[0]);
  if (fd >= 0) ::close(fd);
  const std::vector<std::string> environment =
      environment_with(ULPMC_EXIT_STATUS_FILE_VARIABLE, fd >= 0 ? status_file : std::string());
  // Windows' system() flushes every stream first, so output keeps its order around the child's.
  std::fflush(nullptr);
  const int status = run_shell(sh_command, environment);
  const int spawn_errno = errno;
  int result = -1;
  if (status != -1 && WIFEXITED(status)) {
    result = WEXITSTATUS(status);
    if (fd >= 0) result = whole_status(status_file.c_str(), result);
  } else if (status != -1 && WIFSIGNALED(status)) {
    result = 128 + WTERMSIG(status);
  }
  if (fd >= 0) ::unlink(status_file.c_str());
  // As the C runtime: errno tells a shell that never started; a command that ran leaves it as it was.
  errno = status == -1 ? spawn_errno : caller_errno;
  return result;
}
