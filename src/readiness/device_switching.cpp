#include "readiness/device_switching.h"
#include "readiness/device_tool.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging.h"
#include "common/options.h"
#include "ec/ec_channel.h"
#include "common/platform.h"
#include "readiness/battery_readiness.h"
#include "common/result_codes.h"

namespace {

constexpr int kEnableAttempts = 3;
constexpr DWORD kEnableRetryDelayMs = 1000u;

struct DeviceEntry {
  const char* label;  // the device as its messages name it
  const char* class_guid;
  const char* instance_path;
  const char* disable_failed;  // ERROR when disabling fails
  const char* enable_failed;   // WARNING when enabling fails
};

// Indexed by UlpmcDevice.
const DeviceEntry kDevices[] = {
    {"battery 0", ULPMC_BATTERY_CLASS, ULPMC_BATTERY0_INSTANCE, "Unable to disable battery 0, PnpSwitch error code %v",
     "Unable to enable battery 0, PnpSwitch error code %v. Manual enable required!"},
    {"battery 1", ULPMC_BATTERY_CLASS, ULPMC_BATTERY1_INSTANCE, "Unable to disable battery 1, PnpSwitch error code %v",
     "Unable to enable battery 1, PnpSwitch error code %v. Manual enable required!"},
    {"battery 2", ULPMC_BATTERY_CLASS, ULPMC_BATTERY2_INSTANCE, "Unable to disable battery 2, PnpSwitch error code %v",
     "Unable to enable battery 2, PnpSwitch error code %v. Manual enable required!"},
    {"touch panel", ULPMC_HID_CLASS, ULPMC_TOUCH_PANEL_INSTANCE,
     "Unable to disable touch panel, PnpSwitch error code %v", "Unable to enable touch panel, PnpSwitch error code %v"},
};
static_assert(sizeof(kDevices) / sizeof(kDevices[0]) == kDeviceCount, "one entry per device");
constexpr std::uint32_t kMaxBatteries = sizeof(SwitchRecord::batteries) / sizeof(SwitchRecord::batteries[0]);

const DeviceEntry& entry_of(UlpmcDevice device) { return kDevices[static_cast<std::uint32_t>(device)]; }

// Disables one device; logs the device's ERROR line and returns false when the tool fails.
bool disable_device(UlpmcDevice device) {
  const DeviceEntry& entry = entry_of(device);
  const std::int32_t status = run_device_tool(entry.class_guid, entry.instance_path, false);
  if (status != 0) {
    logger->error(entry.disable_failed, status);
    return false;
  }
  return true;
}

// Enabling is always tried, and tried again: a device left out of service stays so until someone
// reads the warning. A failure only warns, since the update's result stands.
void enable_device(UlpmcDevice device) {
  if (static_cast<std::uint32_t>(device) >= kDeviceCount) return;
  const DeviceEntry& entry = entry_of(device);
  std::int32_t status = 0;
  for (int attempt = 1;; ++attempt) {
    status = run_device_tool(entry.class_guid, entry.instance_path, true);
    if (status == 0) return;
    if (attempt == kEnableAttempts) break;
    logger->warn("Enabling %v failed, PnpSwitch error code %v, trying again", entry.label, status);
    Sleep(kEnableRetryDelayMs);
  }
  logger->warn(entry.enable_failed, status);
}

// Battery step of the disabling phase: the board's batteries in their order.
SwitchOutcome disable_batteries(SwitchRecord& record) {
  switch (EcVariant) {
    case kBoardCorvo8: {
      bool power_pack_present = false;
      if (check_battery_readiness(power_pack_present) != kResultSuccess) return SwitchOutcome::kStop;
      if (!disable_device(kDeviceBattery0)) return SwitchOutcome::kStop;
      record.batteries[record.battery_count++] = kDeviceBattery0;
      if (power_pack_present) {
        if (!disable_device(kDeviceBattery1)) return SwitchOutcome::kAbandon;
        record.batteries[record.battery_count++] = kDeviceBattery1;
      }
      return SwitchOutcome::kGoOn;
    }
    case kBoardTessel6:
    case kBoardTessel8:
      if (!disable_device(kDeviceBattery1)) return SwitchOutcome::kStop;
      record.batteries[record.battery_count++] = kDeviceBattery1;
      if (EcVariant == kBoardTessel6) {
        if (!disable_device(kDeviceBattery2)) return SwitchOutcome::kAbandon;
        record.batteries[record.battery_count++] = kDeviceBattery2;
      }
      return SwitchOutcome::kGoOn;
    default:
      // No EC has answered, so which batteries exist is unknown: do not flash.
      logger->error("Unknown board model %v, batteries not disabled", EcVariant);
      return SwitchOutcome::kStop;
  }
}

}  // namespace

SwitchOutcome disable_devices(int argc, char* const argv[], SwitchRecord& record) {
  record = SwitchRecord{};
  if (find_option(argc, argv, 'b') >= 0) {
    logger->info("Skipping battery disable.");
  } else {
    const SwitchOutcome batteries = disable_batteries(record);
    if (batteries != SwitchOutcome::kGoOn) return batteries;
  }

  // The touch panel abandons the update even when /b left nothing disabled.
  if (find_option(argc, argv, 't') >= 0) {
    if (!disable_device(kDeviceTouchPanel)) return SwitchOutcome::kAbandon;
    record.touch_panel = true;
  }
  return SwitchOutcome::kGoOn;
}

void enable_devices(int argc, char* const argv[], const SwitchRecord& record) {
  if (record.touch_panel) enable_device(kDeviceTouchPanel);

  if (find_option(argc, argv, 'b') >= 0) {
    logger->info("Skipping battery enable.");
    return;
  }
  const std::uint32_t count = record.battery_count < kMaxBatteries ? record.battery_count : kMaxBatteries;
  for (std::uint32_t i = 0; i < count; ++i) enable_device(record.batteries[i]);
}
