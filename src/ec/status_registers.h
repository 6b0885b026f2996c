// Reads of the EC application firmware's status registers.
#pragma once

#include <cstdint>

// 0x01 (two version words) and 0xCC (version string); prints both lines on standard output.
bool read_ec_fw_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2);
// The two version words as the log shows them: "NNNN_NNNN", into text (at least 16 bytes).
void format_ec_version(std::uint16_t version_word_1, std::uint16_t version_word_2, char* text);

// Who answered the version reads.
enum class VersionAnswer {
  kApplication,     // both replies at their full length (4 and 32 bytes), as the application gives them
  kNotApplication,  // replies of at most one byte: a bootloader answers a one-byte request with its NAK
  kNoAnswer,        // an exchange failed, or replies of other lengths (logged): nothing is known
};
// The same two reads and lines as read_ec_fw_version, telling who answered them.
VersionAnswer read_application_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2);
// 0x09: true when the accessory ID word is 1 (power pack attached).
bool read_accessory_id(bool& power_pack_present);
// 0x0F: true when bit 1 of the second byte is set (the power pack holds a battery).
bool read_charging_status(bool& power_pack_battery_present);
// 0x29 and 0x33: state of charge in percent, from the first reply byte.
bool read_internal_soc(std::uint8_t& percent);
bool read_external_soc(std::uint8_t& percent);
