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
#include "ulpmc_messages.h"

namespace {

constexpr int kReadAttempts = 4;

constexpr std::uint8_t kLastKnownMessage = 0x0Au;  // the last code kBslMessageTexts names

// A frame needs its acknowledgement, header, length and CRC, and must fit the receive buffer.
bool frame_length_usable(std::uint16_t expected_length) {
  return expected_length >= kBslFrameOverhead && expected_length <= kBslResponseSize;
}

}  // namespace

std::int32_t check_bsl_response(std::uint16_t expected_length, const std::uint8_t* frame, std::uint8_t* core_response,
                                std::uint16_t& bsl_length) {
  if (!frame_length_usable(expected_length)) {
    logger->error(kMsgInvalidLength);
    return kResultUpdateFailed;
  }
  if (frame[0] != 0x00u || frame[1] != 0x80u) {
    logger->error(kMsgResponseError, hex_dump(frame, expected_length));
    return kResultUpdateFailed;
  }

  bsl_length = static_cast<std::uint16_t>(frame[2] + 256u * frame[3]);
  logger->trace(kMsgBytesRead, expected_length, bsl_length);

  // Widened so that a hostile length field cannot wrap; after this test every read below stays
  // within the expected_length bytes of the frame.
  const std::uint32_t core_length = bsl_length;
  if (kBslFrameOverhead + core_length > expected_length) {
    logger->error(kMsgInvalidLength);
    return kResultUpdateFailed;
  }

  const std::uint8_t* core = frame + 4;
  std::memcpy(core_response, core, core_length);
  const std::uint16_t computed_crc = bsl_crc16(core, core_length);
  logger->trace(kMsgCoreResponse, hex_dump(core, core_length));

  const std::uint16_t received_crc = static_cast<std::uint16_t>(core[core_length] + 256u * core[core_length + 1u]);
  logger->trace(kMsgCrcValues, hex_number(computed_crc, 4), hex_number(received_crc, 4));
  if (computed_crc != received_crc) {
    logger->error(kMsgInvalidChecksum);
    return kResultUpdateFailed;
  }

  if (core_length >= 2u && core[0] == 0x3Bu && core[1] != 0x00u) {
    const std::uint8_t code = core[1];
    if (code <= kLastKnownMessage) {
      logger->error(kMsgCoreMessage, kBslMessageTexts[code]);
    } else {
      logger->error(kMsgUnknownMessageCode, hex_number(code, 2));
    }
    return (code == 0x09u || code == 0x0Au) ? kResultFirmwareRejected : kResultUpdateFailed;
  }
  return kResultSuccess;
}

std::int32_t read_bsl_response(std::uint16_t expected_length, std::uint8_t* core_response, std::uint16_t& bsl_length) {
  bsl_length = 0;
  std::memset(core_response, 0, kBslResponseSize);
  if (!frame_length_usable(expected_length)) {
    logger->error(kMsgInvalidLength);
    return kResultUpdateFailed;
  }

  std::uint8_t frame[kBslResponseSize] = {};
  // Every failed read gives the EC the rest of the time slice, the last one too.
  const std::int32_t read = retry(
      kReadAttempts, kNoWait, [&] { return ec_read(frame, expected_length); },
      [](std::int32_t failed, int) {
        logger->warn(kMsgReadError, failed);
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
    logger->error(kBslInterfaceErrorTexts[first - 0x51u]);
    return kResultUpdateFailed;
  }
  logger->error(kMsgUnexpectedBehaviour, hex_number(first, 2));
  return kResultUpdateFailed;
}
