// The whole walk through a firmware text, block by block: the one loop that both the check
// before anything is touched and the programming pass run.
#pragma once

#include <cstdint>

#include "firmware/ti_txt_walk.h"

// Receives each block of the walk; a non-zero result ends the walk with that result.
using FirmwareBlockVisitor = std::int32_t (*)(void* context, std::uint32_t address, const std::uint8_t* data,
                                              std::uint16_t count);

// Walks the text from its first byte to its end and hands every block to `visit` in order.
// 0 when the walk reached the end of the text; the first non-zero result of `visit`, which ends
// the walk there; or 10 when the text breaks the TI-TXT grammar, with `fault` telling why and
// where (nothing is logged: the caller knows what the text is). Visitors never return 10.
// `last_block` tells whether the walk ended on the text's last block. Each address line leaves a
// trace line unless `quiet`.
std::int32_t walk_firmware_blocks(const char* fw_text, std::uint32_t fw_length, FirmwareBlockVisitor visit,
                                  void* context, TiTxtFault& fault, bool& last_block, bool quiet = false);
