#include "app/utf8_console.h"

#include <cstdio>

#include "app/run.h"
#include "common/platform.h"

int run_with_utf8_console(const RunOptions& options) {
  // 0 when the process has no console: then there is nothing to set or restore.
  const UINT found = GetConsoleOutputCP();
  const bool switched = found != 0 && found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != FALSE;
  const int exit_code = run_ulpmcflash(options);
  if (switched) {
    std::fflush(stdout);
    SetConsoleOutputCP(found);
  }
  return exit_code;
}
