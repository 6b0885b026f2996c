// Writing the firmware block by block, each verified at once against the host's CRC.
#include "update/programming_pass.h"

#include <cstdio>

#include "bsl/bsl_commands.h"
#include "bsl/bsl_crc16.h"
#include "common/logging.h"
#include "common/result_codes.h"
#include "firmware/block_walk.h"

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

// Data stage with its attempts (a progress dot each), then the single verify stage. A loop of its
// own: a refused firmware ends it at once, and success goes on to the verify stage, not out.
std::int32_t write_block(std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  std::int32_t result = kResultSuccess;
  for (int attempt = 0; attempt < kDataAttempts; ++attempt) {
    std::printf(".");
    std::fflush(stdout);
    result = bsl_rx_data_block(address, data, count);
    // The firmware itself is refused: another attempt cannot help.
    if (result == kResultFirmwareRejected) return result;
    if (result != kResultSuccess) continue;
    return verify_block(address, data, count);
  }
  return result;
}

// One block of the pass: its trace line, then the data and verify stages.
std::int32_t program_block(void*, std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  char text[64];
  std::snprintf(text, sizeof text, "AddressToSend : 0x%04x Length : 0x%04x", static_cast<unsigned>(address),
                static_cast<unsigned>(count));
  logger->trace("%v", text);
  return write_block(address, data, count);
}

}  // namespace

std::int32_t program_firmware(const char* fw_text, std::uint32_t fw_length) {
  TiTxtFault fault = {};
  bool last_block = false;
  std::int32_t result = walk_firmware_blocks(fw_text, fw_length, program_block, nullptr, fault, last_block);
  std::printf("\n");
  std::fflush(stdout);
  if (result == kResultFirmwareTextInvalid) {
    // The text was proved before the EC was touched, so this is never expected; the blocks
    // written so far stay until the next erase.
    logger->error("Error : Not Able to parse the Binary (%v at line %v)", static_cast<const char*>(fault.reason),
                  fault.line);
    return kResultUpdateFailed;
  }
  // A refused firmware stays refused; any other failure before the last block is the pass's own.
  if (result != kResultSuccess && result != kResultFirmwareRejected && !last_block) return kResultUpdateFailed;
  return result;
}
