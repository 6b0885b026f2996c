#include "app/utf8_console.h"

#include <cstdio>

#include "app/run.h"
#include "common/platform.h"

int run_with_utf8_console(int argc, char* argv[]) {
  // 0 when the process has no console: then there is nothing to set or restore.
  const UINT found = GetConsoleOutputCP();
  const bool switched = found != 0 && found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != FALSE;
  const int exit_code = run_ulpmcflash(argc, argv);
  if (switched) {
    std::fflush(stdout);
    SetConsoleOutputCP(found);
  }
  return exit_code;
}
