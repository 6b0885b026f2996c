// Building bootloader request packets in the caller's fixed buffer.
#include "bsl/bsl_crc16.h"
#include "bsl/bsl_packet.h"
#include "common/result_codes.h"

#include <cstring>

namespace {

bool carries_address(std::uint8_t command) {
  return command == CMD_RX_DATA_BLOCK || command == CMD_ERASE_SEGMENT || command == CMD_CRC_CHECK;
}

// Writes one core byte and folds it into the CRC in the same pass.
void put_core_byte(BslPacket& packet, std::uint32_t& at, std::uint16_t& crc, std::uint8_t byte) {
  packet[at++] = byte;
  crc = bsl_crc16_step(crc, byte);
}

}  // namespace

std::int32_t fill_bsl_packet(std::uint8_t command, std::uint32_t address, const std::uint8_t* data,
                             std::uint16_t data_length, BslPacket& packet, std::uint16_t& packet_length) {
  if (data_length > kBslMaxDataLength) {
    return kResultPacketNotBuilt;
  }
  packet_length = 0;
  std::memset(packet + 4, 0, kBslPacketSize - 4u);

  // A command that carries an address always gets all three address bytes (address 0 included),
  // so the packet never disagrees with its length field.
  const bool with_address = carries_address(command);
  const std::uint32_t core_length = 1u + (with_address ? 3u : 0u) + data_length;  // at most 244

  packet[0] = 0x80u;
  packet[1] = static_cast<std::uint8_t>(core_length & 0xFFu);
  packet[2] = static_cast<std::uint8_t>(core_length >> 8);
  std::uint32_t at = 3u;
  std::uint16_t crc = 0xFFFFu;
  put_core_byte(packet, at, crc, command);
  if (with_address) {
    put_core_byte(packet, at, crc, static_cast<std::uint8_t>(address & 0xFFu));
    put_core_byte(packet, at, crc, static_cast<std::uint8_t>((address >> 8) & 0xFFu));
    put_core_byte(packet, at, crc, static_cast<std::uint8_t>((address >> 16) & 0xFFu));
  }
  for (std::uint32_t i = 0; i < data_length; ++i) {
    put_core_byte(packet, at, crc, data[i]);
  }
  packet[at++] = static_cast<std::uint8_t>(crc & 0xFFu);
  packet[at++] = static_cast<std::uint8_t>(crc >> 8);

  packet_length = static_cast<std::uint16_t>(at);
  return kResultSuccess;
}
