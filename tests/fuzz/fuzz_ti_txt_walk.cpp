// The firmware text as the loader hands it over (raw bytes, not terminated): the format check,
// then the whole walk as the programming pass makes it, step by step until it fails or ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "firmware/firmware_file.h"
#include "firmware/firmware_format.h"
#include "firmware/ti_txt_walk.h"
#include "fuzz_support.h"

namespace {

constexpr std::uint8_t kUntouched = 0xA5u;
constexpr std::uint32_t kNoAddress = 0xDEADBEEFu;
constexpr std::uint16_t kNoCount = 0xBEEFu;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_logging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::uint32_t fw_length = static_cast<std::uint32_t>(size);
  // Exactly the text's size on the heap: a read past its end is an ASan report.
  const std::unique_ptr<char[]> text(new char[size]);
  if (size != 0) std::memcpy(text.get(), input, size);

  const bool starts_right = size >= 5 && std::memcmp(input, "@8000", 5) == 0;
  FUZZ_CHECK(check_firmware_format(text.get(), fw_length, "fuzz.txt") == starts_right);

  // The 240-byte block buffer the programming pass owns, also exactly its size.
  const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[kFirmwareBlockSize]);
  std::uint8_t before[kFirmwareBlockSize];

  TiTxtWalk walk = {};
  walk.ended = fw_length == 0u;
  while (!walk.ended) {
    const TiTxtWalk before_step = walk;
    const std::uint32_t start = walk.index;
    std::memset(data.get(), kUntouched, kFirmwareBlockSize);
    std::memcpy(before, data.get(), kFirmwareBlockSize);
    std::uint32_t address = kNoAddress;
    std::uint16_t count = kNoCount;
    TiTxtFault fault = {};

    if (!next_firmware_block(text.get(), fw_length, walk, address, data.get(), count, fault)) {
      // A refused step changes nothing, not even the block buffer, and says where.
      FUZZ_CHECK(std::memcmp(&walk, &before_step, sizeof walk) == 0);
      FUZZ_CHECK(address == kNoAddress);
      FUZZ_CHECK(count == kNoCount);
      FUZZ_CHECK(std::memcmp(before, data.get(), kFirmwareBlockSize) == 0);
      FUZZ_CHECK(fault.line >= 1u && fault.reason[0] != '\0' && std::memchr(fault.reason, '\0', sizeof fault.reason));
      break;
    }
    // Each step consumes something (so the walk ends) and never runs past the text.
    FUZZ_CHECK(start < fw_length);
    FUZZ_CHECK(walk.index > start);
    FUZZ_CHECK(walk.index <= fw_length);
    FUZZ_CHECK(walk.line >= before_step.line);
    FUZZ_CHECK(count <= kFirmwareBlockSize);
    FUZZ_CHECK(address == walk.block_address);
    if (text[start] != '@') FUZZ_CHECK(address == before_step.block_address + kFirmwareBlockSize);
    // Data only inside a section, and from hexadecimal digits only.
    if (count > 0) FUZZ_CHECK(walk.in_section);
    // A short block ends only at the next section or at the end of the text.
    if (count < kFirmwareBlockSize && !walk.ended) FUZZ_CHECK(text[walk.index] == '@');
    // Two digits per data byte at least, so a step never gathers more than it consumed.
    FUZZ_CHECK(2u * count <= walk.index - start);
  }
  return 0;
}
