#include "firmware/image_check.h"

#include "common/logging.h"
#include "firmware/block_walk.h"
#include "common/result_codes.h"

namespace {

constexpr std::uint32_t kResetVector = 0xFFFEu;  // low byte; the high byte follows

// What the walk found out about the image.
struct ImageFacts {
  bool beyond_address_space;
  bool vector_byte_given[2];
  std::uint8_t vector_byte[2];  // as flash keeps them: a byte given twice holds both values ANDed
};

std::int32_t note_block(void* context, std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  ImageFacts& facts = *static_cast<ImageFacts*>(context);
  const std::uint64_t last = std::uint64_t{address} + (count > 0u ? count - 1u : 0u);
  if (address > kHighestEcAddress || last > kHighestEcAddress) facts.beyond_address_space = true;
  for (std::uint32_t i = 0; i < 2u; ++i) {
    const std::uint64_t vector_address = kResetVector + i;
    if (count == 0u || vector_address < address || vector_address > last) continue;
    const std::uint8_t value = data[vector_address - address];
    facts.vector_byte[i] = facts.vector_byte_given[i] ? static_cast<std::uint8_t>(facts.vector_byte[i] & value) : value;
    facts.vector_byte_given[i] = true;
  }
  return kResultSuccess;
}

}  // namespace

std::int32_t check_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name) {
  ImageFacts facts = {};
  bool walked_to_end = false;
  walk_firmware_blocks(fw_text, fw_length, note_block, &facts, walked_to_end);
  if (!walked_to_end) return kResultBootloaderError;  // the walk has logged why, as the programming pass would
  if (facts.beyond_address_space) {
    logger->error("Firmware %v addresses memory beyond 0xFFFFF", file_name);
    return kResultFirmwareTextInvalid;
  }
  const bool vector_given = facts.vector_byte_given[0] && facts.vector_byte_given[1];
  if (!vector_given || (facts.vector_byte[0] == 0xFFu && facts.vector_byte[1] == 0xFFu)) {
    logger->error("Firmware %v has no reset vector, the EC could not start it", file_name);
    return kResultFirmwareTextInvalid;
  }
  return kResultSuccess;
}
