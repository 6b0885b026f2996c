// The three packets whose bytes never vary, held ready to send. Each is byte for byte what
// fill_bsl_packet builds for the same command and data.
#pragma once

#include <cstdint>

// CMD_RX_PASSWORD with the password of a device with erased vectors: 32 bytes of 0xFF.
constexpr std::uint16_t kPasswordPacketLength = 38u;
extern const std::uint8_t kPasswordPacket[kPasswordPacketLength];

// CMD_TX_BSL_VERSION.
constexpr std::uint16_t kVersionPacketLength = 6u;
extern const std::uint8_t kVersionPacket[kVersionPacketLength];

// CMD_VENDOR_VERSION with the data byte 0x02.
constexpr std::uint16_t kVendorVersionPacketLength = 7u;
extern const std::uint8_t kVendorVersionPacket[kVendorVersionPacketLength];
