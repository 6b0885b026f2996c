// The Windows devices PnpSwitch.exe switches on the simulated machine.
#pragma once

#include <stdint.h>

#include "core/ec_machine.h"

namespace sim {

// PnpSwitch.exe's job: switch the device given by class GUID and instance path. Returns the exit
// status the tool gives (0 on success) and records the switch in the history.
int32_t machine_switch_device(Machine& m, const char* class_guid, const char* instance_path, bool enable);

// The device given by class GUID and instance path, or kDeviceCount when there is none.
uint32_t machine_find_device(const char* class_guid, const char* instance_path);
const char* machine_device_instance_path(uint32_t device);

}  // namespace sim
