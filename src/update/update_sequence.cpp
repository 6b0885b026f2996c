// One firmware update: bootloader entry, unlock, version, erase, programming and reset, with up
// to five tries.
#include "update/update_sequence.h"

#include <cstdio>

#include "common/logging.h"
#include "bsl/bsl_commands.h"
#include "bsl/bsl_send.h"
#include "ec/status_registers.h"
#include "firmware/information_memory.h"
#include "update/programming_pass.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "common/retry.h"

namespace {

constexpr int kTries = 5;
constexpr DWORD kTryDelayMs = 1000u;
// Time the EC takes from the reset packet until its application answers.
constexpr DWORD kEcStartDelayMs = 1000u;
// Attempts of each version read after a reset, as many as every other read of the EC gets.
constexpr int kVersionReadAttempts = 4;
constexpr std::uint8_t kVendorRejectsAtOnce = 2u;
constexpr std::uint8_t kVendorResetsAfterRejection = 1u;

// What an update has done to the EC so far, for the words its end finds.
struct UpdateProgress {
  bool erase_sent;        // from then on the EC's firmware is gone until a flash succeeds
  bool ec_state_unknown;  // no read got through after the last reset
};

// The version read after a reset, with its attempts: a failed exchange, or replies that are
// neither the application's whole answer nor exactly the bootloader's NAK (cut on the way, to a
// byte or to nothing), say nothing about the EC, so it is read again as every other read of the EC
// is; the application's or the bootloader's answer ends the attempts.
VersionAnswer read_version_after_reset(std::uint16_t& version_word_1, std::uint16_t& version_word_2) {
  VersionAnswer answer = VersionAnswer::kNoAnswer;
  retry(
      kVersionReadAttempts, 0u,
      [&] {
        answer = read_application_version(version_word_1, version_word_2);
        const bool known = answer == VersionAnswer::kApplication || answer == VersionAnswer::kBootloader;
        return known ? kResultSuccess : kResultEcOrDriverUnusable;
      },
      [](std::int32_t, int attempt) {
        if (attempt < kVersionReadAttempts) logger->warn("Version read after the reset failed, trying again");
        return AfterFailure::kTryAgain;
      });
  return answer;
}

// The reset packet gets no answer, so only the EC's next words tell whether it restarted into the
// new firmware: it must answer the version read as its application does. One more reset is sent
// when it does not, since the packet may have been lost on the way. A send that reports a failure
// may still have gone out, so the EC is read after it all the same. The verdict is the reads' after
// the last reset sent, since that reset may have started the EC whatever was read before it: only
// the bootloader's answer then shows that the EC did not start; when no read got through, its
// state is not known.
std::int32_t confirm_new_firmware_runs(UpdateProgress& progress) {
  constexpr int kResets = 2;
  bool bootloader_answered = false;  // after the last reset sent
  std::uint16_t version_word_1 = 0;
  std::uint16_t version_word_2 = 0;
  const std::int32_t confirmed = retry(
      kResets, kNoWait,
      [&] {
        Sleep(kEcStartDelayMs);
        const VersionAnswer answer = read_version_after_reset(version_word_1, version_word_2);
        bootloader_answered = answer == VersionAnswer::kBootloader;
        return answer == VersionAnswer::kApplication ? kResultSuccess : kResultUpdateFailed;
      },
      [&](std::int32_t, int reset) {
        if (reset < kResets) {
          logger->warn(bootloader_answered ? "EC did not start after the reset, sending it again"
                                           : "EC did not answer after the reset, sending it again");
          apply_sw_bor_reset();
        }
        return AfterFailure::kTryAgain;
      });
  if (confirmed == kResultSuccess) {
    char version[16];
    format_ec_version(version_word_1, version_word_2, version);
    logger->info("EC firmware version after update: %v", static_cast<const char*>(version));
    return kResultSuccess;
  }
  if (!bootloader_answered) {
    progress.ec_state_unknown = true;
    logger->error(
        "The EC did not answer after the reset, so its state is unknown. Keep the tablet powered and run the same "
        "command again.");
    return kResultChannelGaveUp;
  }
  logger->error("The EC did not start the new firmware");
  return kResultUpdateFailed;
}

// The information segments a text writes, each erased after the mass erase (which leaves them
// alone), in this order, with the names the step's messages give them.
struct InformationSegmentErase {
  InformationSegment segment;
  const char* progress;  // INFO before the erase
  const char* command;   // the command's name in the step's error lines
};
const InformationSegmentErase kInformationSegmentErases[] = {
    {kInformationSegmentD, "Erasing Segment INFOD", "SEGMENT_INFO_D"},
    {kInformationSegmentC, "Erasing Segment INFOC", "SEGMENT_INFO_C"},
    {kInformationSegmentB, "Erasing Segment INFOB", "SEGMENT_INFO_B"},
};

// One try from bootloader entry through programming. `programmed` tells whether the result is
// program_firmware's; bsl_vendor is updated when a version response arrives.
std::int32_t run_try(const FirmwareImage& image, std::uint8_t& bsl_vendor, bool& programmed, UpdateProgress& progress) {
  programmed = false;
  logger->info("Entering BSL Mode");
  std::int32_t result = enter_bsl_mode();
  if (result != kResultSuccess) {
    logger->error("Error in Entering BSL Mode");
    return result;
  }

  logger->info("Sending Rx Password Command");
  result = bsl_rx_password();
  if (result != kResultSuccess) return result;

  logger->info("Reading BSL version");
  BslVersion version = {};
  result = bsl_tx_version(version);
  if (result != kResultSuccess) return result;
  bsl_vendor = version.vendor;
  char text[64];
  std::snprintf(text, sizeof text, "BSL Version (VENDOR.CI.API.PI): 0x%02X.0x%02X.0x%02X.0x%02X",
                static_cast<unsigned>(version.vendor), static_cast<unsigned>(version.ci),
                static_cast<unsigned>(version.api), static_cast<unsigned>(version.pi));
  logger->info("%v", text);

  if (bsl_vendor != 0u) {
    logger->info("Setting vendor version");
    result = bsl_vendor_version();
    if (result != kResultSuccess) return result;
  }

  logger->info("Mass Erase");
  progress.erase_sent = true;
  result = bsl_mass_erase();
  if (result != kResultSuccess) return result;

  for (const InformationSegmentErase& erase : kInformationSegmentErases) {
    if ((image.information_segments & erase.segment) == 0u) continue;
    logger->info(erase.progress);
    result = bsl_erase_segment(erase.command, information_segment_address(erase.segment));
    if (result != kResultSuccess) return result;
  }

  logger->info("Updating FW");
  programmed = true;
  return program_firmware(image);
}

// The tries, the reset and its confirmation.
std::int32_t update_with_tries(const FirmwareImage& image, UpdateProgress& progress) {
  std::uint8_t bsl_vendor = 0;
  bool programmed = false;
  bool refused_at_once = false;
  int attempt = 0;
  // The wait comes before every try, the first one too.
  const std::int32_t result = retry(
      kTries, kNoWait,
      [&] {
        logger->trace("Try %v / %v...", ++attempt, kTries);
        Sleep(kTryDelayMs);
        return run_try(image, bsl_vendor, programmed, progress);
      },
      // A bootloader with vendor byte 2 refuses the firmware for good while it is written.
      [&](std::int32_t failed, int) {
        refused_at_once = programmed && failed == kResultFirmwareRejected && bsl_vendor == kVendorRejectsAtOnce;
        return refused_at_once ? AfterFailure::kGiveUp : AfterFailure::kTryAgain;
      });
  if (result == kResultSuccess) {
    logger->info("Applying SW Reset");
    if (apply_sw_bor_reset() != kResultSuccess) logger->error("Error in applying SW BOR Reset");
    return confirm_new_firmware_runs(progress);
  }
  if (refused_at_once) {
    logger->info("Firmware not updated (new firmware was rejected)");
    return kResultFirmwareRejected;
  }
  if (result == kResultFirmwareRejected) {
    logger->info("Firmware not updated (new firmware was rejected)");
    if (bsl_vendor == kVendorResetsAfterRejection) {
      logger->info("Applying SW Reset");
      if (apply_sw_bor_reset() != kResultSuccess) {
        logger->error("Failed to reset ULPMC. Please remove battery for 5 s and then re-attach.");
      }
    }
    return kResultFirmwareRejected;
  }
  return result;
}

}  // namespace

std::int32_t run_update_sequence(const FirmwareImage& image) {
  UpdateProgress progress = {};
  const std::int32_t result = update_with_tries(image, progress);
  // What the failure means for the tablet, where it has lost its firmware: the confirmation
  // that found the EC's state unknown has said what to do already.
  if (result != kResultSuccess && progress.erase_sent && !progress.ec_state_unknown) {
    logger->error(
        "The EC holds no working firmware now. Keep the tablet powered and run the same command again at once.");
  }
  return result;
}
