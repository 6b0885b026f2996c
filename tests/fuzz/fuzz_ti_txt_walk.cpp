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

  block_address = 0;  // as at program start; the walk carries it from step to step
  std::uint32_t current_file_index = 0;
  for (;;) {
    const std::uint32_t start = current_file_index;
    const std::uint32_t previous_block = block_address;
    std::memset(data.get(), kUntouched, kFirmwareBlockSize);
    std::memcpy(before, data.get(), kFirmwareBlockSize);
    std::uint32_t address = kNoAddress;
    std::uint16_t count = kNoCount;

    const std::int32_t result =
        next_firmware_block(text.get(), fw_length, current_file_index, address, data.get(), count);
    FUZZ_CHECK(result == 0 || result == 6);
    if (result == 6) {
      // A failed step changes nothing, not even the block buffer.
      FUZZ_CHECK(current_file_index == start);
      FUZZ_CHECK(address == kNoAddress);
      FUZZ_CHECK(count == kNoCount);
      FUZZ_CHECK(block_address == previous_block);
      FUZZ_CHECK(std::memcmp(before, data.get(), kFirmwareBlockSize) == 0);
      break;
    }
    // Each step consumes something (so the walk ends) and never runs past the text.
    FUZZ_CHECK(start < fw_length);
    FUZZ_CHECK(current_file_index > start);
    FUZZ_CHECK(current_file_index <= fw_length);
    FUZZ_CHECK(count <= kFirmwareBlockSize);
    FUZZ_CHECK(address == block_address);
    if (text[start] != '@') FUZZ_CHECK(address == previous_block + kFirmwareBlockSize);
    // A short block ends only at the next section or at the end of the text.
    if (count < kFirmwareBlockSize && current_file_index < fw_length) {
      FUZZ_CHECK(text[current_file_index] == '@');
    }
    // At most two characters per data byte, so a step can never gather more than it consumed.
    FUZZ_CHECK(count <= current_file_index - start);
    if (current_file_index >= fw_length) {
      // The end is a failure that changes nothing.
      const std::uint32_t end_block = block_address;
      std::uint32_t end_address = kNoAddress;
      std::uint16_t end_count = kNoCount;
      FUZZ_CHECK(next_firmware_block(text.get(), fw_length, current_file_index, end_address, data.get(), end_count) ==
                 6);
      FUZZ_CHECK(current_file_index == fw_length && end_address == kNoAddress && end_count == kNoCount &&
                 block_address == end_block);
      break;
    }
  }
  return 0;
}
