// Bootloader request packets (MSP430 5xx/6xx BSL): header 0x80, 16-bit length, core command,
// CRC-16 over the core command, low byte first.
#pragma once

#include <cstdint>

#include "ulpmc_interface.h"

constexpr std::uint32_t kBslPacketSize = 256u;  // the buffer; a packet uses at most 249 bytes
constexpr std::uint16_t kBslMaxDataLength = ULPMC_BSL_MAX_DATA_LENGTH;

// One request packet from its first byte; its length travels beside it.
typedef std::uint8_t BslPacket[kBslPacketSize];

// Core commands the tool sends.
constexpr std::uint8_t CMD_RX_DATA_BLOCK = 0x10u;
constexpr std::uint8_t CMD_RX_PASSWORD = 0x11u;
constexpr std::uint8_t CMD_ERASE_SEGMENT = 0x12u;
constexpr std::uint8_t CMD_MASS_ERASE = 0x15u;
constexpr std::uint8_t CMD_CRC_CHECK = 0x16u;
constexpr std::uint8_t CMD_TX_BSL_VERSION = 0x19u;
constexpr std::uint8_t CMD_VENDOR_VERSION = 0x1Cu;

// Builds a packet: 0, or 6 when data_length exceeds 240 (packet and packet_length untouched).
// The three address bytes are written exactly for the commands that carry an address (0x10,
// 0x12, 0x16), whatever the address, so the packet always matches its length field; for any
// other command the address is ignored. Bytes beyond the packet are 0.
std::int32_t fill_bsl_packet(std::uint8_t command, std::uint32_t address, const std::uint8_t* data,
                             std::uint16_t data_length, BslPacket& packet, std::uint16_t& packet_length);
