// The firmware as the update sends it, read from the text once: its blocks in the order of the
// text, each an EC address and at most kFirmwareBlockSize bytes (an address line with no data
// after it, or the end of a section that filled its last block, gives a block of none, which the
// whole-text check judges and the update does not send), and the information segments the blocks
// write. It holds the text's bytes only, about half the text's size, never an image of the
// address space.
#pragma once

#include <cstdint>

#include "firmware/ti_txt_walk.h"

struct FirmwareBlock {
  std::uint32_t address;
  std::uint16_t count;
  const std::uint8_t* data;  // `count` bytes, inside the image's byte buffer
  bool opens_section;        // the block begins at an address line of the text
};

struct FirmwareImage {
  FirmwareBlock* blocks;
  std::uint32_t block_count;
  std::uint8_t* bytes;  // the data of every block, in order
  std::uint32_t byte_count;
  std::uint32_t information_segments;  // InformationSegment bits
};

// Walks the whole text into `image` (value-initialised by the caller, released with
// release_firmware_image on every outcome). 0; 10 when the text breaks the TI-TXT grammar, with
// `fault` telling why and where (nothing is logged); 4 when memory cannot be had (logged, with
// the file name). Each address line leaves a trace line.
std::int32_t read_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name,
                                 FirmwareImage& image, TiTxtFault& fault);

void release_firmware_image(FirmwareImage& image);
