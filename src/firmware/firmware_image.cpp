/*
 * Gathers the text's blocks into a growing array whose entries point into a single byte buffer,
 * one next_firmware_block step per entry. A failure returns with the image partly filled, and
 * release_firmware_image frees whatever it holds by then.
 */
#include "firmware/firmware_image.h"

#include <cstdlib>
#include <cstring>

#include "common/logging.h"
#include "common/result_codes.h"
#include "firmware/information_memory.h"

namespace {

// Room for one more block; false when the memory cannot be had.
bool make_room_for_block(FirmwareImage& image, std::uint32_t& capacity) {
  if (image.block_count < capacity) return true;
  const std::uint32_t grown = capacity == 0u ? 64u : capacity * 2u;
  // Doubling 0x80000000 wraps to 0, which is caught here before realloc sees it.
  if (grown <= capacity) return false;
  auto* blocks = static_cast<FirmwareBlock*>(std::realloc(image.blocks, sizeof(FirmwareBlock) * std::size_t{grown}));
  // A failed realloc leaves the old array in place, and image.blocks still owns it.
  if (blocks == nullptr) return false;
  image.blocks = blocks;
  capacity = grown;
  return true;
}

}  // namespace

std::int32_t read_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name,
                                 FirmwareImage& image, TiTxtFault& fault) {
  // Every data byte takes two digits of the text, so half its length holds them all.
  image.bytes = static_cast<std::uint8_t*>(std::malloc(std::size_t{fw_length} / 2u + 1u));
  std::uint32_t capacity = 0;
  TiTxtWalk walk = {};
  walk.ended = fw_length == 0u;
  bool room = image.bytes != nullptr;
  while (room && !walk.ended) {
    room = make_room_for_block(image, capacity);
    if (!room) break;
    // The step writes only the bytes it gathered, so the buffer needs no spare 240 at its end.
    // Unlike the block array it never moves, which keeps earlier data pointers valid.
    std::uint8_t* data = image.bytes + image.byte_count;
    FirmwareBlock& block = image.blocks[image.block_count];
    if (!next_firmware_block(fw_text, fw_length, walk, block.address, data, block.count, fault)) {
      return kResultFirmwareTextInvalid;
    }
    block.data = data;
    block.opens_section = walk.opened_section;
    image.byte_count += block.count;
    image.information_segments |= information_segments_touched(block.address, block.count);
    ++image.block_count;
  }
  if (!room) {
    logger->error("Could not allocate memory to check firmware %v", file_name);
    return kResultFileNotLoaded;
  }
  return kResultSuccess;
}

void release_firmware_image(FirmwareImage& image) {
  std::free(image.blocks);
  std::free(image.bytes);
  // With the pointers null again, a repeated release frees nothing.
  image = FirmwareImage{};
}
