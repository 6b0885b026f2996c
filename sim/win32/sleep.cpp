// Sleep: real time, unless the simulated machine runs a virtual clock, where it only counts.
#include <chrono>
#include <string>
#include <thread>

#include "host/sim_state.h"
#include "win32/win32_standin.h"

void Sleep(DWORD milliseconds) {
  std::string dir;
  bool virtual_clock = false;
  if (sim::machine_dir_from_env(dir)) {
    sim::update_machine(dir, [&](sim::Machine& machine) {
      sim::machine_sleep(machine, milliseconds);
      virtual_clock = machine.virtual_clock != 0;
    });
  }
  if (virtual_clock) return;
  // As on Windows, no time at all gives the rest of the time slice up.
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}
