// One firmware update: bootloader entry, unlock, version, erase, programming and reset, with up
// to five tries.
#include "bsl/update_sequence.h"

#include <cstdio>
#include <cstring>

#include "app/logging.h"
#include "bsl/bsl_exchange.h"
#include "bsl/bsl_packet.h"
#include "bsl/fixed_packets.h"
#include "ec/status_registers.h"
#include "firmware/block_programming.h"
#include "platform/platform.h"

namespace {

constexpr int kTries = 5;
constexpr DWORD kTryDelayMs = 1000u;
// Time the EC takes from the reset packet until its application answers.
constexpr DWORD kEcStartDelayMs = 1000u;
constexpr std::uint16_t kMessageFrameLength = 8u;
constexpr std::uint16_t kVersionFrameLength = 11u;
constexpr std::uint32_t kSegmentInfoD = 0x001800u;
constexpr std::uint8_t kVendorRejectsAtOnce = 2u;
constexpr std::uint8_t kVendorResetsAfterRejection = 1u;

// One command step: send the packet, give up the time slice, read the response.
std::int32_t command_step(const std::uint8_t* packet, std::uint16_t packet_length,
                          std::uint16_t expected_length, const char* send_error,
                          const char* receive_error, std::uint8_t* core_response,
                          std::uint16_t& bsl_length) {
  std::int32_t result = send_bsl_command(packet, packet_length);
  if (result != 0) {
    logger->error("%v", send_error);
    return result;
  }
  Sleep(0);
  result = read_bsl_response(expected_length, core_response, bsl_length);
  if (result != 0) {
    logger->error("%v", receive_error);
  }
  return result;
}

// The reset packet gets no answer, so only the EC's next words tell whether it restarted into the
// new firmware: it must answer the version read as its application does. One more reset is sent
// when it does not, since the packet may have been lost on the way.
std::int32_t confirm_new_firmware_runs() {
  constexpr int kResets = 2;
  for (int reset = 1;; ++reset) {
    Sleep(kEcStartDelayMs);
    std::uint16_t version_word_1 = 0;
    std::uint16_t version_word_2 = 0;
    if (read_application_version(version_word_1, version_word_2)) {
      char version[16];
      std::snprintf(version, sizeof version, "%04u_%04u", static_cast<unsigned>(version_word_1),
                    static_cast<unsigned>(version_word_2));
      logger->info("EC firmware version after update: %v", static_cast<const char*>(version));
      return 0;
    }
    if (reset == kResets) break;
    logger->warn("EC did not start after the reset, sending it again");
    if (apply_sw_bor_reset() != 0) break;
  }
  logger->error("The EC did not start the new firmware");
  return 1;
}

// Whether the text has a section for information segment D; bounded by fw_length since the text
// carries no terminator.
bool has_info_d_section(const char* fw_text, std::uint32_t fw_length) {
  static const char kMarker[] = "@1800";
  const std::uint32_t marker_length = sizeof kMarker - 1u;
  for (std::uint32_t i = 0; fw_length >= marker_length && i <= fw_length - marker_length; ++i) {
    if (std::memcmp(fw_text + i, kMarker, marker_length) == 0) {
      return true;
    }
  }
  return false;
}

// One try from bootloader entry through programming. `programmed` tells whether the result is
// program_firmware's; bsl_vendor is updated when a version response arrives.
std::int32_t run_try(const char* fw_text, std::uint32_t fw_length, std::uint8_t& bsl_vendor,
                     bool& programmed) {
  programmed = false;
  BslPacket packet;
  std::uint16_t packet_length = 0;
  std::uint8_t core_response[kBslResponseSize];
  std::uint16_t bsl_length = 0;

  logger->info("Entering BSL Mode");
  std::int32_t result = enter_bsl_mode();
  if (result != 0) {
    logger->error("Error in Entering BSL Mode");
    return result;
  }

  logger->info("Sending Rx Password Command");
  result = command_step(kPasswordPacket, kPasswordPacketLength, kMessageFrameLength,
                        "Error in sending CMD_RX_PASSWORD BSL Command",
                        "Error in receiving Response for CMD_RX_PASSWORD BSL Command",
                        core_response, bsl_length);
  if (result != 0) {
    return result;
  }

  logger->info("Reading BSL version");
  result = command_step(kVersionPacket, kVersionPacketLength, kVersionFrameLength,
                        "Error in sending CMD_TX_BSL_VERSION BSL Command",
                        "Error in receiving Response for CMD_TX_BSL_VERSION BSL Command",
                        core_response, bsl_length);
  if (result != 0) {
    return result;
  }
  bsl_vendor = core_response[1];
  char version[64];
  std::snprintf(version, sizeof version, "BSL Version (VENDOR.CI.API.PI): 0x%02X.0x%02X.0x%02X.0x%02X",
                static_cast<unsigned>(core_response[1]), static_cast<unsigned>(core_response[2]),
                static_cast<unsigned>(core_response[3]), static_cast<unsigned>(core_response[4]));
  logger->info("%v", version);

  if (bsl_vendor != 0u) {
    logger->info("Setting vendor version");
    result = command_step(kVendorVersionPacket, kVendorVersionPacketLength, kMessageFrameLength,
                          "Error in sending CMD_VENDOR_VERSION BSL Command",
                          "Error in receiving Response for CMD_VENDOR_VERSION BSL Command",
                          core_response, bsl_length);
    if (result != 0) {
      return result;
    }
  }

  logger->info("Mass Erase");
  result = fill_bsl_packet(CMD_MASS_ERASE, 0u, nullptr, 0u, packet, packet_length);
  if (result != 0) {
    logger->error("Error in filling BSL Command Packet");
    return result;
  }
  result = command_step(packet, packet_length, kMessageFrameLength,
                        "Error in sending CMD_MASS_ERASE BSL Command",
                        "Error in receiving Response for CMD_MASS_ERASE BSL Command",
                        core_response, bsl_length);
  if (result != 0) {
    return result;
  }

  // The mass erase leaves the information memory alone.
  if (has_info_d_section(fw_text, fw_length)) {
    logger->info("Erasing Segment INFOD");
    result = fill_bsl_packet(CMD_ERASE_SEGMENT, kSegmentInfoD, nullptr, 0u, packet, packet_length);
    if (result != 0) {
      logger->error("Error in filling BSL Command Packet");
      return result;
    }
    result = command_step(packet, packet_length, kMessageFrameLength,
                          "Error in sending SEGMENT_INFO_D BSL Command",
                          "Error in receiving Response for SEGMENT_INFO_D BSL Command",
                          core_response, bsl_length);
    if (result != 0) {
      return result;
    }
  }

  logger->info("Updating FW");
  programmed = true;
  return program_firmware(fw_text, fw_length);
}

}  // namespace

std::int32_t run_update_sequence(const char* fw_text, std::uint32_t fw_length) {
  std::uint8_t bsl_vendor = 0;
  std::int32_t result = 0;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    logger->trace("Try %v / %v...", attempt, kTries);
    Sleep(kTryDelayMs);
    bool programmed = false;
    result = run_try(fw_text, fw_length, bsl_vendor, programmed);
    if (!programmed) {
      continue;
    }
    if (result == 0) {
      logger->info("Applying SW Reset");
      const std::int32_t reset = apply_sw_bor_reset();
      if (reset != 0) {
        logger->error("Error in applying SW BOR Reset");
        return reset;
      }
      return confirm_new_firmware_runs();
    }
    if (result == 9 && bsl_vendor == kVendorRejectsAtOnce) {
      logger->info("Firmware not updated (new firmware was rejected)");
      return 9;
    }
  }

  if (result == 9) {
    logger->info("Firmware not updated (new firmware was rejected)");
    if (bsl_vendor == kVendorResetsAfterRejection) {
      logger->info("Applying SW Reset");
      if (apply_sw_bor_reset() != 0) {
        logger->error("Failed to reset ULPMC. Please remove battery for 5 s and then re-attach.");
      }
    }
    return 9;
  }
  return result;
}
