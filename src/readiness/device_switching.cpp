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
const char* const kBatteryClass = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
const char* const kHidClass = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}";

struct DeviceEntry {
  const char* label;  // the device as its messages name it
  const char* class_guid;
  const char* instance_path;
  const char* disable_failed;  // ERROR when disabling fails
  const char* enable_failed;   // WARNING when enabling fails
};

// Indexed by SwitchDevice.
const DeviceEntry kDevices[] = {
    {"battery 0", kBatteryClass, "ACPI\\PNP0C0A\\0", "Unable to disable battery 0, PnpSwitch error code %v",
     "Unable to enable battery 0, PnpSwitch error code %v. Manual enable required!"},
    {"battery 1", kBatteryClass, "ACPI\\PNP0C0A\\1", "Unable to disable battery 1, PnpSwitch error code %v",
     "Unable to enable battery 1, PnpSwitch error code %v. Manual enable required!"},
    {"battery 2", kBatteryClass, "ACPI\\PNP0C0A\\2", "Unable to disable battery 2, PnpSwitch error code %v",
     "Unable to enable battery 2, PnpSwitch error code %v. Manual enable required!"},
    {"touch panel", kHidClass, "ACPI\\SYNP1000\\4&381EF81D&0", "Unable to disable touch panel, PnpSwitch error code %v",
     "Unable to enable touch panel, PnpSwitch error code %v"},
};
constexpr std::uint32_t kDeviceCount = sizeof(kDevices) / sizeof(kDevices[0]);
constexpr std::uint32_t kMaxBatteries = sizeof(SwitchRecord::batteries) / sizeof(SwitchRecord::batteries[0]);

const DeviceEntry& entry_of(SwitchDevice device) { return kDevices[static_cast<std::uint32_t>(device)]; }

// Disables one device; logs the device's ERROR line and returns false when the tool fails.
bool disable_device(SwitchDevice device) {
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
void enable_device(SwitchDevice device) {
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
    case kEcVariantCorvo8: {
      bool power_pack_present = false;
      if (check_battery_readiness(power_pack_present) != kResultSuccess) return SwitchOutcome::kStop;
      if (!disable_device(SwitchDevice::kBattery0)) return SwitchOutcome::kStop;
      record.batteries[record.battery_count++] = SwitchDevice::kBattery0;
      if (power_pack_present) {
        if (!disable_device(SwitchDevice::kBattery1)) return SwitchOutcome::kAbandon;
        record.batteries[record.battery_count++] = SwitchDevice::kBattery1;
      }
      return SwitchOutcome::kGoOn;
    }
    case kEcVariantTessel6:
    case kEcVariantTessel8:
      if (!disable_device(SwitchDevice::kBattery1)) return SwitchOutcome::kStop;
      record.batteries[record.battery_count++] = SwitchDevice::kBattery1;
      if (EcVariant == kEcVariantTessel6) {
        if (!disable_device(SwitchDevice::kBattery2)) return SwitchOutcome::kAbandon;
        record.batteries[record.battery_count++] = SwitchDevice::kBattery2;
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
    if (!disable_device(SwitchDevice::kTouchPanel)) return SwitchOutcome::kAbandon;
    record.touch_panel = true;
  }
  return SwitchOutcome::kGoOn;
}

void enable_devices(int argc, char* const argv[], const SwitchRecord& record) {
  if (record.touch_panel) enable_device(SwitchDevice::kTouchPanel);

  if (find_option(argc, argv, 'b') >= 0) {
    logger->info("Skipping battery enable.");
    return;
  }
  const std::uint32_t count = record.battery_count < kMaxBatteries ? record.battery_count : kMaxBatteries;
  for (std::uint32_t i = 0; i < count; ++i) enable_device(record.batteries[i]);
}
