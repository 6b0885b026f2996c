// One bootloader command, as every step of the update sends it: the packet, a zero-length sleep,
// the response. The command's name goes into the step's error lines.
#pragma once

#include <cstdint>

// Sends the packet and reads a response frame of expected_length bytes into core_response (256
// bytes) and bsl_length. Logs ERROR "Error in sending <name> BSL Command" or "Error in receiving
// Response for <name> BSL Command" when that half fails. The result of the half that failed, or 0.
std::int32_t exchange_bsl_command(const char* name, const std::uint8_t* packet, std::uint16_t packet_length,
                                  std::uint16_t expected_length, std::uint8_t* core_response,
                                  std::uint16_t& bsl_length);

// Sends a packet that gets no response; logs ERROR "Error in sending <name> BSL Command" when it
// cannot. 0, or the sending result.
std::int32_t send_named_bsl_command(const char* name, const std::uint8_t* packet, std::uint16_t packet_length);
