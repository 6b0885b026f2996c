// Taking the battery devices (and on request the touch panel) out of service around the update.
#pragma once

#include <cstdint>

#include "ulpmc_interface.h"

enum class SwitchOutcome {
  kGoOn,     // every device due is disabled: the update may run
  kStop,     // end the run with 8 at once; nothing is disabled
  kAbandon,  // give the update up with 8; enable what was disabled
};

// What the disabling phase took out, in the order of disabling.
struct SwitchRecord {
  UlpmcDevice batteries[2];
  std::uint32_t battery_count;
  bool touch_panel;
};

SwitchOutcome disable_devices(int argc, char* const argv[], SwitchRecord& record);
void enable_devices(int argc, char* const argv[], const SwitchRecord& record);
