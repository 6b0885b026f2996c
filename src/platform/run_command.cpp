// system() as Windows' C runtime has it: the command's exit status, or -1 when no command
// interpreter could be started. Here the interpreter is /bin/sh.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

int platform_system(const char* command);

int platform_system(const char* command) {
  // Windows' system() flushes every stream first, so output keeps its order around the child's.
  std::fflush(nullptr);
  const int status = std::system(command);
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}
