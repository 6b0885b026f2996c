// Reads of the EC application firmware's status registers.
#pragma once

#include <cstdint>

// Who answered the two version reads (0x01, then 0xCC).
enum class VersionAnswer {
  kApplication,  // both replies in full, 4 and 32 bytes, as the application gives them
  kBootloader,   // each reply exactly the bootloader's NAK, the one byte 0x51 it answers a one-byte request with
  kOther,        // replies of other lengths or bytes: cut on the way, they tell nothing about the EC
  kNoAnswer,     // an exchange failed (logged)
};

// The version read a run begins with: 0x01 (two version words) and 0xCC (version string), each
// line printed on standard output as its reply comes, whatever its length. A reply that is exactly
// the bootloader's NAK is held until the second read tells whether the bootloader gave both; its
// lines are then printed only when `print_bootloader`. The words are set once the first exchange
// worked.
VersionAnswer read_ec_fw_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2, bool print_bootloader);
// The two version words as the log shows them: "NNNN_NNNN", into text (at least 16 bytes).
void format_ec_version(std::uint16_t version_word_1, std::uint16_t version_word_2, char* text);

// The same two reads where the EC's state is in question (after a reset): the lines are printed
// and the words set only for the application's or the bootloader's whole answer; other replies
// are logged (WARNING, with what was wrong) and never printed as a version.
VersionAnswer read_application_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2);
// 0x09: true when the accessory ID word is 1 (power pack attached).
bool read_accessory_id(bool& power_pack_present);
// 0x0F: true when bit 1 of the second byte is set (the power pack holds a battery).
bool read_charging_status(bool& power_pack_battery_present);
// 0x29 and 0x33: state of charge in percent, from the first reply byte.
bool read_internal_soc(std::uint8_t& percent);
bool read_external_soc(std::uint8_t& percent);
