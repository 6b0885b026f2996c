// Restarting the EC from its bootloader: 0xA504 into PMMCTL0 requests a software brown-out reset.
#include "bsl/sw_bor_reset.h"

#include "bsl/bsl_command.h"
#include "bsl/bsl_packet.h"
#include "common/logging.h"
#include "common/result_codes.h"

std::int32_t apply_sw_bor_reset() {
  const std::uint32_t kPmmCtl0 = 0x000120u;
  const std::uint8_t reset_word[2] = {0x04u, 0xA5u};  // 0xA504, low byte first
  BslPacket packet;
  std::uint16_t packet_length = 0;
  if (fill_bsl_packet(CMD_RX_DATA_BLOCK, kPmmCtl0, reset_word, 2u, packet, packet_length) != kResultSuccess) {
    logger->error("Error in filling BSL Command Packet");
    return kResultBootloaderError;
  }
  // The EC restarts at once and sends no response.
  if (send_named_bsl_command("CMD_RX_DATA_BLOCK Reset", packet, packet_length) != kResultSuccess) {
    return kResultBootloaderError;
  }
  return kResultSuccess;
}
