// Writing to the bootloader: the entry byte and request packets, each with four attempts.
#include "bsl/bsl_send.h"

#include "common/logging.h"
#include "ec/ec_channel.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "common/retry.h"
#include "ulpmc_messages.h"

namespace {

constexpr int kWriteAttempts = 4;
constexpr DWORD kBslEntryDelayMs = 200u;

// 0 after the first delivered write, 7 when every attempt failed.
std::int32_t write_with_retries(const std::uint8_t* bytes, std::uint32_t length) {
  const std::int32_t result = retry(
      kWriteAttempts, kNoWait, [&] { return ec_write(bytes, length); },
      [](std::int32_t failed, int) {
        logger->warn(kMsgWriteError, failed);
        return AfterFailure::kTryAgain;
      });
  return result == kResultSuccess ? kResultSuccess : kResultChannelGaveUp;
}

}  // namespace

std::int32_t enter_bsl_mode() {
  const std::uint8_t entry = ULPMC_ENTER_BOOTLOADER;
  if (write_with_retries(&entry, 1u) != kResultSuccess) {
    logger->error(kMsgEnterRetriesExceeded);
    return kResultChannelGaveUp;
  }
  // The bootloader needs this long before it takes the first packet.
  Sleep(kBslEntryDelayMs);
  return kResultSuccess;
}

std::int32_t send_bsl_command(const std::uint8_t* packet, std::uint16_t packet_length) {
  if (write_with_retries(packet, packet_length) != kResultSuccess) {
    logger->error(kMsgSendRetriesExceeded);
    return kResultChannelGaveUp;
  }
  return kResultSuccess;
}
