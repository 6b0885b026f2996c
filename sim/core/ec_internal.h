// Pieces of the EC model shared between its source files; not part of the machine's interface.
#pragma once

#include <stdint.h>

#include "core/ec_machine.h"

namespace sim {

// The bootloader side: a session starts with the entry byte 0xF0; every other input while the
// bootloader runs is taken as a packet.
void bsl_enter(Machine& m);
void bsl_receive(Machine& m, const uint8_t* packet, uint32_t length);

// Memory primitives of the flash model.
bool in_main_flash(uint32_t address);
bool in_info_memory(uint32_t address);
uint8_t read_memory(const Machine& m, uint32_t address);  // 0xFF outside the modelled space
// Programming flash can only clear bits (1 to 0), as on the part; only an erase sets them again.
// `address` must lie in the flash (main or information memory).
void program_flash_byte(Machine& m, uint32_t address, uint8_t value);
void erase_range(Machine& m, uint32_t start, uint32_t length);
void erase_main_flash(Machine& m);
void set_written(Machine& m, uint32_t address, bool written);

// One byte of the bootloader's CRC-16-CCITT (polynomial 0x1021, MSB first).
uint16_t crc16_step(uint16_t crc, uint8_t byte);

// Restart of the EC (power-on or software brown-out reset).
void restart_ec(Machine& m);

// Small string helpers; the model may not rely on a C library beyond memcpy/memset.
bool text_equal(const char* a, const char* b);
uint32_t text_length(const char* text, uint32_t limit);

}  // namespace sim
