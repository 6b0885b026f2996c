// Taking the battery devices (and on request the touch panel) out of service around the update.
#pragma once

#include <cstdint>

#include "readiness/device_record.h"
#include "ulpmc_interface.h"

enum class SwitchOutcome {
  kGoOn,     // every device due is disabled: the update may run
  kStop,     // end the run with 8 at once; no device was touched
  kAbandon,  // a disable failed: give the update up with 8; enable what was to be disabled
};

// Which devices the run switches: the batteries unless /b, the touch panel with /t.
struct DeviceChoice {
  bool skip_batteries;
  bool touch_panel;
};

// Whether the run switches any device at all (and so needs administrator rights).
bool switches_devices(const DeviceChoice& choice);

// What the disabling phase took out, in the order of disabling, the device whose disable failed
// included (a failed disable may have taken effect all the same).
struct SwitchRecord {
  UlpmcDevice batteries[ULPMC_BOARD_BATTERIES];
  std::uint32_t battery_count;
  bool touch_panel;
};

// The batteries due are those of board_model, the board the EC channel found (0 when none
// answered: then the run stops). Before the first device is disabled, the devices due are
// written to the record of disabled devices (device_record.h); a record that cannot be written
// stops the run (kStop).
SwitchOutcome disable_devices(const DeviceChoice& choice, std::uint32_t board_model, SwitchRecord& record);
// Enables what the switch record holds, three tries each, and takes what came back out of the
// record of disabled devices. Returns the devices that did not come back (they stay in it).
DeviceSet enable_devices(const DeviceChoice& choice, const SwitchRecord& record);

// For every run that talks to the EC, before its first exchange: enables the devices that the
// record of an interrupted run names (whatever /b and /t say), and takes out of the record those
// that came back. Needs administrator rights like any switch; without them it says so and leaves
// the record. Never changes the run's result.
void enable_devices_left_disabled();
