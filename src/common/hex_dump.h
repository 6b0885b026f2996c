// Byte dumps for protocol traces: " 0x" and two upper-case hexadecimal digits per byte.
#pragma once

#include <cstdint>
#include <string>

// `text` followed by the dump of `count` bytes.
std::string hex_dump_line(const char* text, const std::uint8_t* bytes, std::uint32_t count);
