// The whole walk through a firmware text, block by block: the one loop that both the check
// before anything is touched and the programming pass run.
#pragma once

#include <cstdint>

// Receives each block of the walk; a non-zero result ends the walk with that result.
using FirmwareBlockVisitor = std::int32_t (*)(void* context, std::uint32_t address, const std::uint8_t* data,
                                              std::uint16_t count);

// Walks the text from its first byte to its end (see firmware_text_end) and hands every block to
// `visit` in order. Returns the first non-zero result of `visit`, or 0. `walked_to_end` tells
// whether the walk reached the end of the text: false after a walk step failed (logged here,
// with the walk's own error) or after `visit` stopped it before the end.
std::int32_t walk_firmware_blocks(const char* fw_text, std::uint32_t fw_length, FirmwareBlockVisitor visit,
                                  void* context, bool& walked_to_end);
