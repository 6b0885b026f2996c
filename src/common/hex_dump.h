// Hexadecimal texts for protocol traces and the messages that give bytes and addresses.
#pragma once

#include <cstdint>
#include <string>

// The dump of `count` bytes: " 0x" and two upper-case hexadecimal digits per byte.
std::string hex_dump(const std::uint8_t* bytes, std::uint32_t count);

// `value` in hexadecimal, at least `min_digits` digits (zeros in front), upper case unless `lower`.
std::string hex_number(std::uint32_t value, int min_digits, bool lower = false);
