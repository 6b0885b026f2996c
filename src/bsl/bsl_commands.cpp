#include "bsl/bsl_commands.h"

#include "bsl/bsl_command.h"
#include "bsl/bsl_packet.h"
#include "bsl/bsl_response.h"
#include "bsl/fixed_packets.h"
#include "common/logging.h"
#include "common/result_codes.h"
#include "ulpmc_messages.h"

namespace {

// The frames the answers come in: acknowledgement, header, two length bytes, the core answer,
// two CRC bytes.
constexpr std::uint16_t kMessageFrameLength = 8u;   // 3B and a message code
constexpr std::uint16_t kVersionFrameLength = 11u;  // 3A and VENDOR, CI, API, PI
constexpr std::uint16_t kCrcFrameLength = 9u;       // 3A and the CRC, low byte first
constexpr std::uint16_t kVersionCoreLength = 5u;
constexpr std::uint16_t kCrcCoreLength = 3u;
constexpr std::uint8_t kDataResponse = 0x3Au;

constexpr std::uint32_t kPmmCtl0 = 0x000120u;
const std::uint8_t kResetWord[2] = {0x04u, 0xA5u};  // 0xA504, low byte first

// A command whose answer is a message; the answer itself has been judged by the response check.
std::int32_t exchange_for_message(const char* name, const std::uint8_t* packet, std::uint16_t packet_length) {
  std::uint8_t core_response[kBslResponseSize];
  std::uint16_t bsl_length = 0;
  return exchange_bsl_command(name, packet, packet_length, kMessageFrameLength, core_response, bsl_length);
}

// Builds a packet of a command that carries an address; logs when it cannot.
std::int32_t build(std::uint8_t command, std::uint32_t address, const std::uint8_t* data, std::uint16_t data_length,
                   BslPacket& packet, std::uint16_t& packet_length) {
  const std::int32_t result = fill_bsl_packet(command, address, data, data_length, packet, packet_length);
  if (result != kResultSuccess) logger->error(kMsgPacketNotFilled);
  return result;
}

}  // namespace

std::int32_t bsl_rx_password() { return exchange_for_message(kCmdRxPassword, kPasswordPacket, kPasswordPacketLength); }

std::int32_t bsl_tx_version(BslVersion& version) {
  std::uint8_t core_response[kBslResponseSize];
  std::uint16_t bsl_length = 0;
  const std::int32_t result = exchange_bsl_command(kCmdTxBslVersion, kVersionPacket, kVersionPacketLength,
                                                   kVersionFrameLength, core_response, bsl_length);
  if (result != kResultSuccess) return result;
  // A message in place of the data is no version, whatever its bytes would read as.
  if (bsl_length != kVersionCoreLength || core_response[0] != kDataResponse) {
    logger->error(kMsgErrorReceiving, kCmdTxBslVersion);
    return kResultUpdateFailed;
  }
  version = BslVersion{core_response[1], core_response[2], core_response[3], core_response[4]};
  return kResultSuccess;
}

std::int32_t bsl_vendor_version() {
  return exchange_for_message(kCmdVendorVersion, kVendorVersionPacket, kVendorVersionPacketLength);
}

std::int32_t bsl_mass_erase() {
  BslPacket packet;
  std::uint16_t packet_length = 0;
  const std::int32_t result = build(CMD_MASS_ERASE, 0u, nullptr, 0u, packet, packet_length);
  return result != kResultSuccess ? result : exchange_for_message(kCmdMassErase, packet, packet_length);
}

std::int32_t bsl_erase_segment(const char* name, std::uint32_t address) {
  BslPacket packet;
  std::uint16_t packet_length = 0;
  const std::int32_t result = build(CMD_ERASE_SEGMENT, address, nullptr, 0u, packet, packet_length);
  return result != kResultSuccess ? result : exchange_for_message(name, packet, packet_length);
}

std::int32_t bsl_rx_data_block(std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  BslPacket packet;
  std::uint16_t packet_length = 0;
  const std::int32_t result = build(CMD_RX_DATA_BLOCK, address, data, count, packet, packet_length);
  return result != kResultSuccess ? result : exchange_for_message(kCmdRxDataBlock, packet, packet_length);
}

std::int32_t bsl_crc_check(std::uint32_t address, std::uint16_t count, std::uint16_t& ec_crc) {
  BslPacket packet;
  std::uint16_t packet_length = 0;
  const std::uint8_t range[2] = {static_cast<std::uint8_t>(count & 0xFFu), static_cast<std::uint8_t>(count >> 8)};
  std::int32_t result = build(CMD_CRC_CHECK, address, range, 2u, packet, packet_length);
  if (result != kResultSuccess) return result;
  std::uint8_t core_response[kBslResponseSize];
  std::uint16_t bsl_length = 0;
  result = exchange_bsl_command(kCmdCrcCheck, packet, packet_length, kCrcFrameLength, core_response, bsl_length);
  if (result != kResultSuccess) return result;
  // Only a data answer carries a CRC: a message in its place would read as one, 0x0000.
  if (bsl_length != kCrcCoreLength || core_response[0] != kDataResponse) {
    logger->error(kMsgErrorReceiving, kCmdCrcCheck);
    return kResultUpdateFailed;
  }
  // The two bytes after the data response byte 0x3A, low byte first.
  ec_crc = static_cast<std::uint16_t>(core_response[1] + 256u * core_response[2]);
  return kResultSuccess;
}

std::int32_t apply_sw_bor_reset() {
  BslPacket packet;
  std::uint16_t packet_length = 0;
  if (build(CMD_RX_DATA_BLOCK, kPmmCtl0, kResetWord, 2u, packet, packet_length) != kResultSuccess) {
    return kResultUpdateFailed;
  }
  // The EC restarts at once and sends no response.
  if (send_named_bsl_command(kCmdReset, packet, packet_length) != kResultSuccess) {
    return kResultUpdateFailed;
  }
  return kResultSuccess;
}
