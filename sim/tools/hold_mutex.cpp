// hold_mutex: holds ulpmcflash's machine-wide mutex as a running ulpmcflash holds it, so that a
// test can start the tool while another run seems to be at work. Built for both worlds from this
// one source: on Windows (under wine) it calls the real API, on Linux the stand-in's, which keeps
// the mutex in the simulated machine named by ULPMC_SIM_DIR.
//   hold_mutex RELEASE_FILE
// Prints "held" once it holds the mutex, then holds it until RELEASE_FILE exists (at most five
// minutes) and ends, which releases it. Exit status: 0 held and released, 1 the mutex was held
// by another process or could not be had, 2 bad command line.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/platform.h"
#include "ulpmc_interface.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_mutex RELEASE_FILE\n");
    return 2;
  }
  // As ulpmcflash takes it; the handle is never closed, the end of the process releases it.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, ULPMC_FLASHER_MUTEX_NAME);
  const DWORD wait = mutex != nullptr ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    std::printf("busy (wait %lu, error %lu)\n", static_cast<unsigned long>(wait),
                static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::error_code error;  // a file that cannot be looked at does not release it
  while (!std::filesystem::exists(argv[1], error) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
