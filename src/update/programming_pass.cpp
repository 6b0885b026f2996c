// Writing the firmware block by block, each verified at once against the host's CRC.
#include "update/programming_pass.h"

#include <cstdio>

#include "bsl/bsl_commands.h"
#include "bsl/bsl_crc16.h"
#include "common/logging.h"
#include "common/result_codes.h"
#include "common/retry.h"

namespace {

constexpr int kDataAttempts = 5;

// Asks the EC for the CRC of the range just written and compares it with the host's.
std::int32_t verify_block(std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  const std::uint16_t host_crc = bsl_crc16(data, count);
  std::uint16_t ec_crc = 0;
  const std::int32_t result = bsl_crc_check(address, count, ec_crc);
  if (result != kResultSuccess) return result;
  char text[64];
  std::snprintf(text, sizeof text, "CRCValue : 0x%02x Received CRC : 0x%02x", static_cast<unsigned>(host_crc),
                static_cast<unsigned>(ec_crc));
  logger->trace("%v", text);
  if (host_crc != ec_crc) {
    logger->warn("Error in Checksum Value");
    return kResultUpdateFailed;
  }
  return kResultSuccess;
}

// Data stage with its attempts (a progress dot each), then the single verify stage.
std::int32_t write_block(std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  const std::int32_t result = retry(
      kDataAttempts, kNoWait,
      [&] {
        std::printf(".");
        std::fflush(stdout);
        return bsl_rx_data_block(address, data, count);
      },
      // The firmware itself is refused: another attempt cannot help.
      [](std::int32_t failed, int) {
        return failed == kResultFirmwareRejected ? AfterFailure::kGiveUp : AfterFailure::kTryAgain;
      });
  if (result != kResultSuccess) return result;
  return verify_block(address, data, count);
}

// One block of the pass: its trace line, then the data and verify stages.
std::int32_t program_block(const FirmwareBlock& block) {
  char text[64];
  std::snprintf(text, sizeof text, "AddressToSend : 0x%04x Length : 0x%04x", static_cast<unsigned>(block.address),
                static_cast<unsigned>(block.count));
  logger->trace("%v", text);
  return write_block(block.address, block.data, block.count);
}

}  // namespace

std::int32_t program_firmware(const FirmwareImage& image) {
  std::int32_t result = kResultSuccess;
  std::uint32_t done = 0;
  while (done < image.block_count && result == kResultSuccess) {
    const FirmwareBlock& block = image.blocks[done++];
    // A block of no bytes (an address line with none after it, or the end of a section that
    // filled its last block) writes nothing; sent, it would still count for a bootloader's checks
    // of where and in which order blocks come (one in information segment A is refused as locked,
    // one below an earlier block as out of order), and fail an update of a text that is fine.
    if (block.count == 0u) continue;
    result = program_block(block);
  }
  std::printf("\n");
  std::fflush(stdout);
  // A refused firmware stays refused; any other failure before the last block is the pass's own.
  if (result != kResultSuccess && result != kResultFirmwareRejected && done < image.block_count) {
    return kResultUpdateFailed;
  }
  return result;
}
