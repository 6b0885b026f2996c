// Reading bootloader response frames and turning them into results and log lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/logging.h"
#include "bsl/bsl_response.h"
#include "bsl/bsl_crc16.h"
#include "bsl/bsl_packet.h"
#include "ec/ec_channel.h"
#include "common/hex_dump.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "common/retry.h"

namespace {

constexpr int kReadAttempts = 4;

// Texts of the BSL message codes, indexed by the code.
const char* const kBslMessages[] = {
    "Operation Successful",
    "Flash Write Check Failed",
    "Flash Fail Bit Set",
    "Voltage Change During Program",
    "BSL Locked",
    "BSL Password Error",
    "Byte Write Forbidden",
    "Unknown Command",
    "Packet Length Exceeds Buffer Size",
    "Invalid FW",
    "Incorrect FW RX order",
};
constexpr std::uint8_t kLastKnownMessage = 0x0Au;

// Texts of the interface error bytes 0x51 to 0x55 that replace the acknowledgement.
const char* const kInterfaceErrors[] = {
    "Header Incorrect", "Checksum Incorrect", "Packet size zero", "Packet size exceeds buffer", "Unknown error",
};

std::string hex_word(std::uint16_t value) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(value));
  return hex;
}

// A frame needs its acknowledgement, header, length and CRC, and must fit the receive buffer.
bool frame_length_usable(std::uint16_t expected_length) {
  return expected_length >= kBslFrameOverhead && expected_length <= kBslResponseSize;
}

}  // namespace

std::int32_t check_bsl_response(std::uint16_t expected_length, const std::uint8_t* frame, std::uint8_t* core_response,
                                std::uint16_t& bsl_length) {
  if (!frame_length_usable(expected_length)) {
    logger->error("Invalid Length Received");
    return kResultUpdateFailed;
  }
  if (frame[0] != 0x00u || frame[1] != 0x80u) {
    logger->error("%v", hex_dump_line("Error in receiving BSL response:\nBslResponse:", frame, expected_length));
    return kResultUpdateFailed;
  }

  bsl_length = static_cast<std::uint16_t>(frame[2] + 256u * frame[3]);
  logger->trace("bytes_read : %v bsl_length : %v", expected_length, bsl_length);

  // Widened so that a hostile length field cannot wrap; after this test every read below stays
  // within the expected_length bytes of the frame.
  const std::uint32_t core_length = bsl_length;
  if (kBslFrameOverhead + core_length > expected_length) {
    logger->error("Invalid Length Received");
    return kResultUpdateFailed;
  }

  const std::uint8_t* core = frame + 4;
  std::memcpy(core_response, core, core_length);
  const std::uint16_t computed_crc = bsl_crc16(core, core_length);
  logger->trace("%v", hex_dump_line("BSL Core Response: ", core, core_length));

  const std::uint16_t received_crc = static_cast<std::uint16_t>(core[core_length] + 256u * core[core_length + 1u]);
  logger->trace("%v", "CRCValue : 0x" + hex_word(computed_crc) + " Received CRC : 0x" + hex_word(received_crc));
  if (computed_crc != received_crc) {
    logger->error("Invalid Checksum Received");
    return kResultUpdateFailed;
  }

  if (core_length >= 2u && core[0] == 0x3Bu && core[1] != 0x00u) {
    const std::uint8_t code = core[1];
    if (code <= kLastKnownMessage) {
      logger->error("BSL Core Message : %v", kBslMessages[code]);
    } else {
      char text[40];
      std::snprintf(text, sizeof text, "Unknown message code 0x%02X", static_cast<unsigned>(code));
      logger->error("BSL Core Message : %v", text);
    }
    return (code == 0x09u || code == 0x0Au) ? kResultFirmwareRejected : kResultUpdateFailed;
  }
  return kResultSuccess;
}

std::int32_t read_bsl_response(std::uint16_t expected_length, std::uint8_t* core_response, std::uint16_t& bsl_length) {
  bsl_length = 0;
  std::memset(core_response, 0, kBslResponseSize);
  if (!frame_length_usable(expected_length)) {
    logger->error("Invalid Length Received");
    return kResultUpdateFailed;
  }

  std::uint8_t frame[kBslResponseSize] = {};
  // Every failed read gives the EC the rest of the time slice, the last one too.
  const std::int32_t read = retry(
      kReadAttempts, kNoWait, [&] { return ec_read(frame, expected_length); },
      [](std::int32_t failed, int) {
        logger->warn("Read error %v", failed);
        Sleep(0);
        return AfterFailure::kTryAgain;
      });
  if (read != kResultSuccess) {
    return kResultChannelGaveUp;
  }

  const std::uint8_t first = frame[0];
  if (first == 0x00u) {
    return check_bsl_response(expected_length, frame, core_response, bsl_length);
  }
  if (first >= 0x51u && first <= 0x55u) {
    logger->error("%v", kInterfaceErrors[first - 0x51u]);
    return kResultUpdateFailed;
  }
  char text[40];
  std::snprintf(text, sizeof text, "Unxpected behaviour: 0x%02X", static_cast<unsigned>(first));
  logger->error("%v", text);
  return kResultUpdateFailed;
}
