// Reading and checking the bootloader's response frames.
#pragma once

#include <cstdint>

// Size of the receive buffer and of the caller's core response buffer.
constexpr std::uint32_t kBslResponseSize = 256u;
// Acknowledgement, header, two length bytes and two CRC bytes around the core response.
constexpr std::uint32_t kBslFrameOverhead = 6u;

// Reads one response frame of expected_length bytes (up to 4 attempts) and checks it.
// core_response (256 bytes) is zeroed, then receives the core bytes; bsl_length their count.
// 0, 1 (bootloader error or malformed frame), 7 (channel failed 4 times) or 9 (firmware refused).
std::int32_t read_bsl_response(std::uint16_t expected_length, std::uint8_t* core_response, std::uint16_t& bsl_length);

// Validates an acknowledged frame of expected_length bytes and interprets a BSL message.
// Never reads beyond expected_length bytes of the frame. 0, 1 or 9.
std::int32_t check_bsl_response(std::uint16_t expected_length, const std::uint8_t* frame, std::uint8_t* core_response,
                                std::uint16_t& bsl_length);
