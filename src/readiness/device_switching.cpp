#include "readiness/device_switching.h"
#include "readiness/device_tool.h"

#include <cstdio>
#include <cstdlib>

#include "common/interruption_guard.h"
#include "common/logging.h"
#include "common/platform.h"
#include "readiness/administrator_rights.h"
#include "readiness/battery_readiness.h"
#include "readiness/device_record.h"
#include "common/result_codes.h"
#include "common/retry.h"
#include "ulpmc_messages.h"

namespace {

constexpr int kEnableAttempts = 3;
constexpr DWORD kEnableRetryDelayMs = 1000u;

constexpr std::uint32_t kMaxBatteries = sizeof(SwitchRecord::batteries) / sizeof(SwitchRecord::batteries[0]);

// Runs PnpSwitch.exe for one device. A console control event held while it ran is said now.
DeviceToolRun switch_device(UlpmcDevice device, bool enable) {
  const unsigned index = static_cast<unsigned>(device);
  const DeviceToolRun run = run_device_tool(ulpmc_device_class(index), ulpmc_device_instance_path(index), enable);
  report_held_interruption();
  return run;
}

// Disables one device, after the device's ERROR line when PnpSwitch's status is not 0.
DeviceToolRun disable_device(UlpmcDevice device) {
  const DeviceToolRun run = switch_device(device, false);
  if (run.status != 0) {
    logger->error(kMsgUnableToDisable, ulpmc_device_label(device), run.status);
  }
  return run;
}

// Enabling is always tried, and tried again: a device left out of service stays so until someone
// reads the warning. A failure only warns, since the update's result stands. True when enabled.
bool enable_device(UlpmcDevice device) {
  if (static_cast<std::uint32_t>(device) >= kDeviceCount) return false;
  const std::int32_t status = retry(
      kEnableAttempts, kEnableRetryDelayMs, [&] { return switch_device(device, true).status; },
      [&](std::int32_t failed, int attempt) {
        if (attempt < kEnableAttempts) {
          logger->warn(kMsgEnablingFailed, ulpmc_device_label(device), failed);
        }
        return AfterFailure::kTryAgain;
      });
  if (status == 0) return true;
  logger->warn(kMsgUnableToEnable, ulpmc_device_label(device), status);
  return false;
}

// The board's batteries in their order of disabling, after the readiness gate where the board has
// it; false (the run stops, nothing is switched) when the gate fails or the board is not known.
bool batteries_due(const DeviceChoice& choice, std::uint32_t board_model, UlpmcDevice (&due)[kDeviceCount],
                   std::uint32_t& count) {
  bool power_pack_present = false;
  if (battery_gate_applies(choice.skip_batteries, board_model) &&
      check_battery_readiness(power_pack_present) != kResultSuccess) {
    return false;
  }
  const UlpmcBoardModel* model = ulpmc_board_model(board_model);
  if (model == nullptr) {
    // No EC has answered, so which batteries exist is unknown: do not flash.
    logger->error(kMsgUnknownBoard, board_model);
    return false;
  }
  for (const UlpmcDevice battery : model->batteries) {
    // The power pack's battery only while the pack is attached.
    if (battery == kDeviceCount || (battery == model->pack_battery && !power_pack_present)) continue;
    due[count++] = battery;
  }
  return true;
}

// Writes down in the record of disabled devices what enabling them came to: those back in
// service leave it, those that are not stay as devices a run could not enable again.
void settle_devices(DeviceSet tried, DeviceSet enabled) {
  if (tried != 0) change_device_record(RecordChange{0, tried & ~enabled, enabled, 0}, el::Level::Warning);
}

}  // namespace

bool switches_devices(const DeviceChoice& choice) { return !choice.skip_batteries || choice.touch_panel; }

SwitchOutcome disable_devices(const DeviceChoice& choice, std::uint32_t board_model, SwitchRecord& record) {
  record = SwitchRecord{};
  UlpmcDevice due[kDeviceCount];
  std::uint32_t count = 0;
  if (choice.skip_batteries) {
    logger->info(kMsgSkippingDisable);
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
  DeviceSet disabling = 0;
  for (std::uint32_t i = 0; i < count; ++i) disabling |= device_bit(due[i]);
  if (!change_device_record(RecordChange{disabling, 0, 0, 0}, el::Level::Error)) {
    logger->error(kMsgNotDisabledWithoutRecord);
    return SwitchOutcome::kStop;
  }

  // A device whose disable ran goes into the switch record, a failed one too: a disable may take
  // effect and still fail, so it is undone. One whose tool never started was not touched.
  for (std::uint32_t i = 0; i < count; ++i) {
    const DeviceToolRun run = disable_device(due[i]);
    const std::int32_t status = run.status;
    const bool touched = run.started;
    if (touched && due[i] == kDeviceTouchPanel) {
      record.touch_panel = true;
    } else if (touched && record.battery_count < kMaxBatteries) {
      record.batteries[record.battery_count++] = due[i];
    }
    if (status != 0) {
      DeviceSet untouched = touched ? 0 : device_bit(due[i]);
      for (std::uint32_t j = i + 1; j < count; ++j) untouched |= device_bit(due[j]);
      if (untouched != 0) change_device_record(RecordChange{0, 0, 0, untouched}, el::Level::Warning);
      return SwitchOutcome::kAbandon;
    }
  }
  return SwitchOutcome::kGoOn;
}

DeviceSet enable_devices(const DeviceChoice& choice, const SwitchRecord& record) {
  DeviceSet tried = record.touch_panel ? device_bit(kDeviceTouchPanel) : 0;
  DeviceSet enabled = 0;
  if (record.touch_panel && enable_device(kDeviceTouchPanel)) enabled |= device_bit(kDeviceTouchPanel);

  if (choice.skip_batteries) {
    logger->info(kMsgSkippingEnable);
  } else {
    const std::uint32_t count = record.battery_count < kMaxBatteries ? record.battery_count : kMaxBatteries;
    for (std::uint32_t i = 0; i < count; ++i) {
      tried |= device_bit(record.batteries[i]);
      if (enable_device(record.batteries[i])) enabled |= device_bit(record.batteries[i]);
    }
  }
  // What came back leaves the record; what did not stays in it for the next run.
  settle_devices(tried, enabled);
  return tried & ~enabled;
}

void enable_devices_left_disabled() {
  DeviceRecord record = {};
  if (!read_device_record(record)) return;
  const DeviceSet left = record.left_disabled | record.not_enabled;
  if (left == 0) {
    change_device_record(RecordChange{}, el::Level::Warning);  // nothing in it named a device
    return;
  }
  // A device disabled again by a later run that was cut short counts as left by that run.
  const DeviceSet interrupted = record.left_disabled;
  const DeviceSet not_enabled = record.not_enabled & ~record.left_disabled;
  // Switching needs the rights; without them the record stays for a run that has them.
  const bool rights = holds_administrator_rights();
  const char* const what_now = rights ? kMsgEnablingThemAgain
                                      : "Administrator rights are needed to enable them again: run ulpmcflash from an "
                                        "elevated console.";
  if (interrupted != 0) {
    logger->warn(kMsgLeftDisabled, device_labels(interrupted), what_now);
  }
  if (not_enabled != 0) {
    logger->warn(kMsgNotEnabledBefore, device_labels(not_enabled), what_now);
  }
  if (!rights) return;
  // The touch panel first, as the enabling phase does; what does not come back stays recorded.
  DeviceSet enabled = 0;
  for (const UlpmcDevice device : {kDeviceTouchPanel, kDeviceBattery0, kDeviceBattery1, kDeviceBattery2}) {
    if ((left & device_bit(device)) != 0 && enable_device(device)) enabled |= device_bit(device);
  }
  settle_devices(left, enabled);
}
