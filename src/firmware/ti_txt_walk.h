// One step of the walk through a TI-TXT firmware text: the data bytes of at most one block.
#pragma once

#include <cstdint>

// The largest block: the most data one CMD_RX_DATA_BLOCK packet carries.
constexpr std::uint16_t kFirmwareBlockSize = 240u;

// Address of the block that next_firmware_block returned last; lives across passes and tries.
extern std::uint32_t block_address;

// Where the walk's text ends: before a DOS end-of-file byte 0x1A that only blanks and line ends
// follow (what Windows' `copy /a` appends), otherwise at fw_length.
std::uint32_t firmware_text_end(const char* fw_text, std::uint32_t fw_length);

// Gathers up to 240 data bytes of one section from current_file_index on, into data (240 bytes),
// and gives their EC address: the section's address after an "@" line, otherwise block_address
// plus 240. Never reads at or past fw_length. 0, or 6 when the walk fails; on 6 nothing changes.
std::int32_t next_firmware_block(const char* fw_text, std::uint32_t fw_length, std::uint32_t& current_file_index,
                                 std::uint32_t& address, std::uint8_t* data, std::uint16_t& count);
