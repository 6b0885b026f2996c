// The bootloader commands the tool sends, one function each. Every function knows its packet
// and the frame its answer comes in, sends with the send-and-read step of bsl_command.h, and logs
// the step's ERROR line naming the command when a half fails. Each returns 0, or the result of
// the part that failed: 1 (bootloader error or malformed answer), 6 (packet not built), 7 (the
// channel gave up) or 9 (firmware refused).
#pragma once

#include <cstdint>

// What CMD_TX_BSL_VERSION answers.
struct BslVersion {
  std::uint8_t vendor;
  std::uint8_t ci;
  std::uint8_t api;
  std::uint8_t pi;
};

// CMD_RX_PASSWORD with the password of a device with erased vectors.
std::int32_t bsl_rx_password();
// CMD_TX_BSL_VERSION; only a data answer of the four version bytes is a version.
std::int32_t bsl_tx_version(BslVersion& version);
// CMD_VENDOR_VERSION with the data byte 0x02.
std::int32_t bsl_vendor_version();
// CMD_MASS_ERASE: the main flash; information memory stays.
std::int32_t bsl_mass_erase();
// CMD_ERASE_SEGMENT of the segment holding `address`; `name` names the step in its error lines.
std::int32_t bsl_erase_segment(const char* name, std::uint32_t address);
// CMD_RX_DATA_BLOCK: `count` bytes (at most 240) written from `address`.
std::int32_t bsl_rx_data_block(std::uint32_t address, const std::uint8_t* data, std::uint16_t count);
// CMD_CRC_CHECK over `count` bytes from `address`; the EC's CRC into `ec_crc`.
std::int32_t bsl_crc_check(std::uint32_t address, std::uint16_t count, std::uint16_t& ec_crc);
// 0xA504 into PMMCTL0 with CMD_RX_DATA_BLOCK, so the EC restarts; nothing is answered. 0 when the
// packet was sent, 1 otherwise.
std::int32_t apply_sw_bor_reset();
