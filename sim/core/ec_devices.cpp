// The Windows devices PnpSwitch.exe switches. A device is known by its class GUID and instance
// path, matched exactly as they stand on the tool's command line.
#include "core/ec_devices.h"
#include "core/ec_machine.h"

#include "core/ec_internal.h"

namespace sim {

namespace {

// Status for a device that does not exist on this machine (ERROR_FILE_NOT_FOUND).
constexpr int32_t kStatusNoSuchDevice = 2;

}  // namespace

const char* machine_device_instance_path(uint32_t device) {
  return device < kDeviceCount ? ulpmc_device_instance_path(device) : "";
}

uint32_t machine_find_device(const char* class_guid, const char* instance_path) {
  for (uint32_t d = 0; d < kDeviceCount; ++d) {
    if (text_equal(class_guid, ulpmc_device_class(d)) && text_equal(instance_path, ulpmc_device_instance_path(d))) {
      return d;
    }
  }
  return kDeviceCount;
}

int32_t machine_switch_device(Machine& m, const char* class_guid, const char* instance_path, bool enable) {
  const uint32_t device = machine_find_device(class_guid, instance_path);
  int32_t status = 0;
  if (device >= kDeviceCount || m.devices[device].present == 0) {
    status = kStatusNoSuchDevice;
  } else {
    DeviceState& state = m.devices[device];
    status = enable ? state.enable_status : state.disable_status;
    if (enable && state.enable_refusals != 0 && --state.enable_refusals == 0) {
      state.enable_status = 0;  // this was the last refusal
    }
    if (status == 0) state.enabled = enable ? 1u : 0u;
  }
  // The history keeps the latest events: entry i lives at history[i % kSwitchHistorySize].
  SwitchEvent& event = m.history[m.history_count % kSwitchHistorySize];
  event.device = device;
  event.enable = enable ? 1u : 0u;
  event.status = status;
  m.history_count++;
  return status;
}

}  // namespace sim
