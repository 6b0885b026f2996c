#include "app/run.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/console_text.h"
#include "app/flasher_mutex.h"
#include "app/options.h"
#include "common/interruption_guard.h"
#include "common/logging.h"
#include "common/result_codes.h"
#include "update/update_sequence.h"
#include "ec/ec_channel.h"
#include "ec/status_registers.h"
#include "firmware/firmware_file.h"
#include "firmware/firmware_format.h"
#include "firmware/image_check.h"
#include "readiness/administrator_rights.h"
#include "readiness/battery_readiness.h"
#include "readiness/device_record.h"
#include "readiness/device_tool.h"
#include "readiness/device_switching.h"
#include "readiness/driver_version.h"
#include "readiness/record_warnings.h"
#include "ulpmc_messages.h"

namespace {

// The value of /n as the C library's base-10 conversion to long gives it, clamped to 32 bits.
std::int32_t parse_update_count(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// Test mode: how many update runs /n asks for; 1 when it is absent or invalid.
std::int32_t update_count_from_options(const RunOptions& options) {
  const char* argument = options.update_count;
  if (argument == nullptr) return 1;
  const std::int32_t requested = parse_update_count(argument);
  if (requested < 1) {
    logger->warn(kMsgTestModeInvalid, argument);
    return 1;
  }
  logger->info(kMsgTestModeActivated, requested);
  return requested;
}

// /c: everything up to the first device disabled, and not one step further.
int check_only(const RunOptions& options) {
  const std::int32_t rights = check_administrator_rights(switches_devices(options.devices));
  if (rights != kResultSuccess) return rights;
  if (battery_gate_applies(options.devices.skip_batteries, ec_board_model())) {
    bool power_pack_present = false;
    const std::int32_t readiness = check_battery_readiness(power_pack_present);
    if (readiness != kResultSuccess) return readiness;
  }
  // The flash would stop here too, before its first switch: without the tool, or without a record.
  if (switches_devices(options.devices) && (!device_tool_found() || !device_record_writable())) {
    return kResultMachineNotReady;
  }
  logger->info(kMsgCheckPassed, options.file_name, board_model_name(ec_board_model()));
  return kResultSuccess;
}

// The version the EC ran before the update, for a log that tells the whole story.
void log_version_before_update(std::uint16_t version_word_1, std::uint16_t version_word_2) {
  char version[16];
  format_ec_version(version_word_1, version_word_2, version);
  logger->info(kMsgVersionBeforeUpdate, static_cast<const char*>(version));
}

// The last line of a flash that failed, with its code, which is also the run's exit code.
int flash_failed(int code) {
  logger->error(kMsgFlashingFailed, code);
  return code;
}

// The end of a flash that worked: 0, or 11 when a device it switched off is still disabled, which
// leaves the tablet without it until someone acts (the record keeps it for the next run). A
// failed flash keeps its own code, which says more.
int flashed_with_devices_left(DeviceSet left_disabled) {
  if (left_disabled == 0) return kResultSuccess;
  logger->error(kMsgFlashedDevicesLeft, device_labels(left_disabled), kResultDevicesLeftDisabled);
  return kResultDevicesLeftDisabled;
}

// Steps from the device disabling to the final report; the firmware is read and checked.
int flash_checked_firmware(const RunOptions& options, const FirmwareImage& image) {
  // Found out now, not with a battery already out of service.
  const std::int32_t rights = check_administrator_rights(switches_devices(options.devices));
  if (rights != kResultSuccess) return flash_failed(rights);
  // From here until the devices are back, an interruption would leave the tablet worse off.
  begin_uninterruptible_update();
  SwitchRecord switched = {};
  const SwitchOutcome outcome = disable_devices(options.devices, ec_board_model(), switched);
  if (outcome == SwitchOutcome::kStop) {
    end_uninterruptible_update();
    return flash_failed(kResultMachineNotReady);
  }

  std::int32_t update_count = 1;
  std::uint32_t failure_count = 0;
  std::int32_t run_result = kResultMachineNotReady;  // the result when the update is abandoned
  if (outcome == SwitchOutcome::kGoOn) {
    update_count = update_count_from_options(options);
    for (std::int32_t run = 1; run <= update_count; ++run) {
      if (update_count > 1) logger->info(kMsgExecutingUpdate, run, update_count);
      run_result = run_update_sequence(image);
      if (run_result != kResultSuccess) ++failure_count;
    }
  }

  const DeviceSet left_disabled = enable_devices(options.devices, switched);
  end_uninterruptible_update();

  if (update_count > 1) {
    logger->info(kMsgTestComplete, failure_count);
    return run_result == kResultSuccess ? flashed_with_devices_left(left_disabled) : run_result;
  }
  if (run_result == kResultSuccess && left_disabled != 0) return flashed_with_devices_left(left_disabled);
  if (run_result == kResultSuccess) {
    logger->info(kMsgFlashingSucceeded);
    return kResultSuccess;
  }
  return flash_failed(run_result);
}

// Everything after the version read: the driver gate, the file, its checks, and the check only
// or the update.
int run_after_version_read(const RunOptions& options, std::uint16_t version_word_1, std::uint16_t version_word_2) {
  const std::int32_t driver_result = check_driver_version(options.skip_driver_gate);
  if (driver_result != kResultSuccess) return driver_result;

  if (options.file_name == nullptr) {
    print_usage();
    return kResultSuccess;
  }
  const char* file_name = options.file_name;
  const bool check_mode = options.check_only;

  char* fw_text = nullptr;
  std::uint32_t fw_length = 0;
  const std::int32_t load_result = load_firmware_file(file_name, fw_text, fw_length);
  if (load_result != kResultSuccess) {
    logger->error(kMsgFileNotInitialized, file_name, load_result);
    std::free(fw_text);
    return check_mode ? load_result : flash_failed(load_result);
  }

  int exit_code = kResultFirmwareTextInvalid;
  FirmwareImage image = {};
  if (check_firmware_format(fw_text, fw_length, file_name)) {
    // Everything the text decides is proved before the first device or the EC is touched.
    exit_code = check_firmware_image(fw_text, fw_length, file_name, image);
  }
  std::free(fw_text);  // from here on the image is the firmware
  if (exit_code != kResultSuccess && !check_mode) {
    flash_failed(exit_code);
  } else if (exit_code == kResultSuccess && check_mode) {
    exit_code = check_only(options);
  } else if (exit_code == kResultSuccess) {
    log_version_before_update(version_word_1, version_word_2);
    exit_code = flash_checked_firmware(options, image);
  }
  release_firmware_image(image);
  return exit_code;
}

// The run from its first EC exchange on; the caller holds the flasher mutex.
int run_as_the_only_flasher(const RunOptions& options) {
  enable_devices_left_disabled();
  std::uint16_t version_word_1 = 0;
  std::uint16_t version_word_2 = 0;
  // A flash recovers an EC left in its bootloader, and prints what it answered as every run does;
  // /v reports the version, which such an EC does not have.
  const VersionAnswer answer = read_ec_fw_version(version_word_1, version_word_2, !options.version_only);
  if (answer == VersionAnswer::kNoAnswer) {
    logger->error(kMsgVersionReadFailed);
    return kResultEcOrDriverUnusable;
  }
  if (options.version_only && answer == VersionAnswer::kBootloader) {
    logger->error(kMsgBootloaderRuns);
    return kResultUpdateFailed;
  }
  if (options.version_only) return kResultSuccess;
  return run_after_version_read(options, version_word_1, version_word_2);
}

// A command line that cannot be carried out: what is wrong, the usage text, and 2, before
// anything is touched.
int refuse_command_line(const RunOptions& options) {
  switch (options.error) {
    case CommandLineError::kNoOption:
      logger->error(kMsgNoOption, options.no_option);
      break;
    case CommandLineError::kFileNameMissing:
      logger->error(kMsgFileNameMissing);
      break;
    case CommandLineError::kCountMissing:
      logger->error(kMsgCountMissing);
      break;
    case CommandLineError::kNone:
      break;
  }
  print_usage();
  logger->error(kMsgCommandLineRefused, kResultCommandLineInvalid);
  return kResultCommandLineInvalid;
}

}  // namespace

int run_ulpmcflash(const RunOptions& options) {
  setup_logging();
  install_interruption_guard();
  forget_record_warnings();  // each run says what troubles the record once

  if (options.error != CommandLineError::kNone) return refuse_command_line(options);

  if (options.licence) {
    print_licence_notice();
    if (options.licence_alone) return kResultSuccess;
  }

  // One flasher at a time, from before the first EC exchange until the process ends; then the
  // devices an interrupted run left disabled are put back.
  int exit_code = take_flasher_mutex();
  if (exit_code == kResultSuccess) exit_code = run_as_the_only_flasher(options);
  // A check's last line carries its code, as a failed update's does.
  if (exit_code != kResultSuccess && options.check_only) {
    logger->error(kMsgCheckFailed, exit_code);
  }
  return exit_code;
}
