// Sleep: real time, unless the simulated machine runs a virtual clock, where it only counts.
#include <time.h>

#include <string>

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
  timespec duration = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  while (nanosleep(&duration, &duration) != 0) {}
}
