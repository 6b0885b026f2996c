#include "firmware/block_walk.h"

#include "common/logging.h"
#include "firmware/ti_txt_walk.h"
#include "common/result_codes.h"

std::int32_t walk_firmware_blocks(const char* fw_text, std::uint32_t fw_length, FirmwareBlockVisitor visit,
                                  void* context, bool& walked_to_end) {
  const std::uint32_t text_end = firmware_text_end(fw_text, fw_length);
  std::uint32_t current_file_index = 0;
  std::uint32_t address = 0;
  std::uint8_t data[kFirmwareBlockSize] = {};
  std::uint16_t count = 0;
  std::int32_t result = kResultSuccess;

  while (current_file_index < text_end) {
    if (next_firmware_block(fw_text, text_end, current_file_index, address, data, count) != kResultSuccess) {
      logger->error("Error : Not Able to parse the Binary");
      break;
    }
    result = visit(context, address, data, count);
    if (result != kResultSuccess) break;
  }
  walked_to_end = current_file_index >= text_end;
  return result;
}
