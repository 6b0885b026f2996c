/*
 * Steps next_firmware_block through the text and passes each block to the visitor in one reused
 * local buffer, so a visitor that needs the bytes later must copy them.
 */
#include "firmware/block_walk.h"

#include "common/result_codes.h"

std::int32_t walk_firmware_blocks(const char* fw_text, std::uint32_t fw_length, FirmwareBlockVisitor visit,
                                  void* context, TiTxtFault& fault, bool& last_block, bool quiet) {
  TiTxtWalk walk = {};
  walk.ended = fw_length == 0u;
  walk.quiet = quiet;
  last_block = walk.ended;
  std::uint32_t address = 0;
  std::uint8_t data[kFirmwareBlockSize] = {};
  std::uint16_t count = 0;
  while (!walk.ended) {
    if (!next_firmware_block(fw_text, fw_length, walk, address, data, count, fault)) {
      return kResultFirmwareTextInvalid;
    }
    // Set before the visit, so it is right even when the visitor stops the walk.
    last_block = walk.ended;
    const std::int32_t result = visit(context, address, data, count);
    if (result != kResultSuccess) return result;
  }
  return kResultSuccess;
}
