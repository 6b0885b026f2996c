#include "readiness/device_switching.h"
#include "readiness/device_tool.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging.h"
#include "common/platform.h"
#include "readiness/administrator_rights.h"
#include "readiness/battery_readiness.h"
#include "readiness/device_record.h"
#include "common/result_codes.h"
#include "common/retry.h"

namespace {

constexpr int kEnableAttempts = 3;
constexpr DWORD kEnableRetryDelayMs = 1000u;

struct DeviceEntry {
  const char* class_guid;
  const char* instance_path;
  const char* disable_failed;  // ERROR when disabling fails
  const char* enable_failed;   // WARNING when enabling fails for good
};

// Indexed by UlpmcDevice; ulpmc_device_label() names each device as the messages do.
const DeviceEntry kDevices[] = {
    {ULPMC_BATTERY_CLASS, ULPMC_BATTERY0_INSTANCE, "Unable to disable battery 0, PnpSwitch error code %v",
     "Unable to enable battery 0, PnpSwitch error code %v. Manual enable required!"},
    {ULPMC_BATTERY_CLASS, ULPMC_BATTERY1_INSTANCE, "Unable to disable battery 1, PnpSwitch error code %v",
     "Unable to enable battery 1, PnpSwitch error code %v. Manual enable required!"},
    {ULPMC_BATTERY_CLASS, ULPMC_BATTERY2_INSTANCE, "Unable to disable battery 2, PnpSwitch error code %v",
     "Unable to enable battery 2, PnpSwitch error code %v. Manual enable required!"},
    {ULPMC_HID_CLASS, ULPMC_TOUCH_PANEL_INSTANCE, "Unable to disable touch panel, PnpSwitch error code %v",
     "Unable to enable touch panel, PnpSwitch error code %v. Manual enable required!"},
};
static_assert(sizeof(kDevices) / sizeof(kDevices[0]) == kDeviceCount, "one entry per device");
constexpr std::uint32_t kMaxBatteries = sizeof(SwitchRecord::batteries) / sizeof(SwitchRecord::batteries[0]);

const DeviceEntry& entry_of(UlpmcDevice device) { return kDevices[static_cast<std::uint32_t>(device)]; }

// Disables one device; its PnpSwitch status, after the device's ERROR line when it is not 0.
std::int32_t disable_device(UlpmcDevice device) {
  const DeviceEntry& entry = entry_of(device);
  const std::int32_t status = run_device_tool(entry.class_guid, entry.instance_path, false);
  if (status != 0) logger->error(entry.disable_failed, status);
  return status;
}

// Enabling is always tried, and tried again: a device left out of service stays so until someone
// reads the warning. A failure only warns, since the update's result stands. True when enabled.
bool enable_device(UlpmcDevice device) {
  if (static_cast<std::uint32_t>(device) >= kDeviceCount) return false;
  const DeviceEntry& entry = entry_of(device);
  const std::int32_t status = retry(
      kEnableAttempts, kEnableRetryDelayMs,
      [&] { return run_device_tool(entry.class_guid, entry.instance_path, true); },
      [&](std::int32_t failed, int attempt) {
        if (attempt < kEnableAttempts) {
          logger->warn("Enabling %v failed, PnpSwitch error code %v, trying again", ulpmc_device_label(device), failed);
        }
        return AfterFailure::kTryAgain;
      });
  if (status == 0) return true;
  logger->warn(entry.enable_failed, status);
  return false;
}

// The board's batteries in their order of disabling, after the readiness gate on Corvo8; false
// (the run stops, nothing is switched) when the gate fails or the board is not known.
bool batteries_due(const DeviceChoice& choice, std::uint32_t board_model, UlpmcDevice (&due)[kDeviceCount],
                   std::uint32_t& count) {
  bool power_pack_present = false;
  if (battery_gate_applies(choice.skip_batteries, board_model) &&
      check_battery_readiness(power_pack_present) != kResultSuccess) {
    return false;
  }
  UlpmcDevice batteries[2] = {kDeviceCount, kDeviceCount};
  std::uint32_t battery_count = ulpmc_board_batteries(board_model, batteries);
  if (battery_count == 0u) {
    // No EC has answered, so which batteries exist is unknown: do not flash.
    logger->error("Unknown board model %v, batteries not disabled", board_model);
    return false;
  }
  // The power pack's battery only while the pack is attached.
  if (board_model == kBoardCorvo8 && !power_pack_present) battery_count = 1u;
  for (std::uint32_t i = 0; i < battery_count; ++i) due[count++] = batteries[i];
  return true;
}

// Takes the devices out of the record of disabled devices: they are back, or were never touched.
void forget_devices(DeviceSet devices) {
  DeviceSet recorded = 0;
  if (devices != 0 && read_device_record(recorded)) write_device_record(recorded & ~devices, el::Level::Warning);
}

}  // namespace

bool switches_devices(const DeviceChoice& choice) { return !choice.skip_batteries || choice.touch_panel; }

SwitchOutcome disable_devices(const DeviceChoice& choice, std::uint32_t board_model, SwitchRecord& record) {
  record = SwitchRecord{};
  UlpmcDevice due[kDeviceCount];
  std::uint32_t count = 0;
  if (choice.skip_batteries) {
    logger->info("Skipping battery disable.");
  } else if (!batteries_due(choice, board_model, due, count)) {
    return SwitchOutcome::kStop;
  }
  // The touch panel abandons the update even when /b left nothing disabled.
  if (choice.touch_panel) due[count++] = kDeviceTouchPanel;
  if (count == 0) return SwitchOutcome::kGoOn;

  // Without the tool not one device could be put back, so none is taken out.
  if (!device_tool_found()) return SwitchOutcome::kStop;

  // Recorded before the first is touched, since a disable may take effect and still fail, and a
  // run that is killed now leaves them to the next run. Devices an earlier run left stay in it.
  DeviceSet recorded = 0;
  read_device_record(recorded);
  for (std::uint32_t i = 0; i < count; ++i) recorded |= device_bit(due[i]);
  if (!write_device_record(recorded, el::Level::Error)) {
    logger->error("Devices not disabled: without their record a run that is cut short could not enable them again");
    return SwitchOutcome::kStop;
  }

  // A device whose disable ran goes into the switch record, a failed one too: a disable may take
  // effect and still fail, so it is undone. One whose tool never started was not touched.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t status = disable_device(due[i]);
    const bool touched = !device_tool_never_started(status);
    if (touched && due[i] == kDeviceTouchPanel) {
      record.touch_panel = true;
    } else if (touched && record.battery_count < kMaxBatteries) {
      record.batteries[record.battery_count++] = due[i];
    }
    if (status != 0) {
      DeviceSet untouched = touched ? 0 : device_bit(due[i]);
      for (std::uint32_t j = i + 1; j < count; ++j) untouched |= device_bit(due[j]);
      forget_devices(untouched);
      return SwitchOutcome::kAbandon;
    }
  }
  return SwitchOutcome::kGoOn;
}

void enable_devices(const DeviceChoice& choice, const SwitchRecord& record) {
  DeviceSet enabled = 0;
  if (record.touch_panel && enable_device(kDeviceTouchPanel)) enabled |= device_bit(kDeviceTouchPanel);

  if (choice.skip_batteries) {
    logger->info("Skipping battery enable.");
  } else {
    const std::uint32_t count = record.battery_count < kMaxBatteries ? record.battery_count : kMaxBatteries;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (enable_device(record.batteries[i])) enabled |= device_bit(record.batteries[i]);
    }
  }
  // What came back leaves the record; what did not stays in it for the next run.
  forget_devices(enabled);
}

void enable_devices_left_disabled() {
  DeviceSet left = 0;
  if (!read_device_record(left)) return;
  if (left == 0) {
    write_device_record(0, el::Level::Warning);  // nothing in it named a device
    return;
  }
  const std::string labels = device_labels(left);
  // Switching needs the rights; without them the record stays for a run that has them.
  if (!holds_administrator_rights()) {
    logger->warn(
        "Devices left disabled by an interrupted run: %v. Administrator rights are needed to enable them again: run "
        "ulpmcflash from an elevated console.",
        labels);
    return;
  }
  logger->warn("Devices left disabled by an interrupted run: %v. Enabling them again.", labels);
  // The touch panel first, as the enabling phase does; what does not come back stays recorded.
  DeviceSet enabled = 0;
  for (const UlpmcDevice device : {kDeviceTouchPanel, kDeviceBattery0, kDeviceBattery1, kDeviceBattery2}) {
    if ((left & device_bit(device)) != 0 && enable_device(device)) enabled |= device_bit(device);
  }
  write_device_record(left & ~enabled, el::Level::Warning);
}
