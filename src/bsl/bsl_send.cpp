// Writing to the bootloader: the entry byte and request packets, each with four attempts.
#include "bsl/bsl_exchange.h"

#include "app/logging.h"
#include "ec/ec_channel.h"
#include "platform/platform.h"

namespace {

constexpr int kWriteAttempts = 4;
constexpr DWORD kBslEntryDelayMs = 200u;

// 0 after the first delivered write, 7 when every attempt failed.
std::int32_t write_with_retries(const std::uint8_t* bytes, std::uint32_t length) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    const std::int32_t result = ec_write(bytes, length);
    if (result == 0) {
      return 0;
    }
    logger->warn("Write error %v", result);
  }
  return 7;
}

}  // namespace

std::int32_t enter_bsl_mode() {
  const std::uint8_t entry = 0xF0u;
  if (write_with_retries(&entry, 1u) != 0) {
    logger->error("Maximum number of retries for enter_bsl_mode exceeded");
    return 7;
  }
  // The bootloader needs this long before it takes the first packet.
  Sleep(kBslEntryDelayMs);
  return 0;
}

std::int32_t send_bsl_command(const std::uint8_t* packet, std::uint16_t packet_length) {
  if (write_with_retries(packet, packet_length) != 0) {
    logger->error("Maximum number of retries for send_bsl_command exceeded");
    return 7;
  }
  return 0;
}
