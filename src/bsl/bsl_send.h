// Writing to the bootloader over the EC channel: the entry byte and request packets.
#pragma once

#include <cstdint>

// Sends the entry byte 0xF0 (up to 4 attempts), then waits 200 ms. 0, or 7.
std::int32_t enter_bsl_mode();

// Sends one request packet (up to 4 attempts). 0, or 7.
std::int32_t send_bsl_command(const std::uint8_t* packet, std::uint16_t packet_length);
