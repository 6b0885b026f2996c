// One step of the walk through a TI-TXT firmware text: the data bytes of at most one block.
//
// The text is read with the format's own grammar and nothing else: "@" and hexadecimal digits
// (either case, at most 0xFFFFF is meaningful) make an address line that opens a section; data
// bytes are pairs of hexadecimal digits separated by blanks, tabs and line ends (LF, CR LF or a
// CR alone); "q" or a DOS end-of-file byte 0x1A ends the text, and only blanks, tabs, line ends
// and further 0x1A bytes may follow. Anything else is a fault of the text, never data.
#pragma once

#include <cstdint>

#include "ulpmc_interface.h"

// The largest block: the most data one CMD_RX_DATA_BLOCK packet carries.
constexpr std::uint16_t kFirmwareBlockSize = ULPMC_BSL_MAX_DATA_LENGTH;
// Highest address of the MSP430X's 20-bit address space; a packet's 24-bit address field would
// carry more, and the bootloader would write it elsewhere.
constexpr std::uint32_t kHighestEcAddress = ULPMC_HIGHEST_ADDRESS;

// Where a walk stands; the caller owns it. Value-initialise it to start at the first byte.
struct TiTxtWalk {
  std::uint32_t index;          // the next character to read
  std::uint32_t line;           // its line, counted from 0 (reported from 1)
  std::uint32_t block_address;  // address of the block returned last
  bool in_section;              // an address line has been read
  bool opened_section;          // the block returned last began on its section's address line
  bool ended;                   // the end of the text has been reached: nothing more to read
};

// Why a text is not TI-TXT, and where.
struct TiTxtFault {
  char reason[64];
  std::uint32_t line;  // 1-based
};

// Gathers up to 240 data bytes of one section into data (240 bytes) and gives their EC address:
// the section's address when the step begins on its address line, otherwise the last block's
// address plus 240. Never reads at or past fw_length. True when a block was produced (its count
// may be 0); false when the text breaks the grammar, with `fault` telling why. On false the walk
// and the outputs are unchanged.
bool next_firmware_block(const char* fw_text, std::uint32_t fw_length, TiTxtWalk& walk, std::uint32_t& address,
                         std::uint8_t* data, std::uint16_t& count, TiTxtFault& fault);
