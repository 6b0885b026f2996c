#include "firmware/image_check.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging.h"
#include "common/result_codes.h"
#include "firmware/block_walk.h"
#include "firmware/information_memory.h"

namespace {

constexpr std::uint32_t kResetVector = 0xFFFEu;  // low byte; the high byte follows
constexpr std::uint32_t kAddressSpaceSize = kHighestEcAddress + 1u;

// What the walk found out about the image. `value` and `given` cover the whole address space, so
// a byte given twice is found wherever its two sections lie.
struct ImageFacts {
  std::uint8_t* value;
  std::uint8_t* given;  // one bit per address
  bool beyond_address_space;
  bool given_twice_differently;
  std::uint32_t first_conflict;
  std::uint32_t information_segments;
};

bool is_given(const ImageFacts& facts, std::uint32_t address) {
  return (facts.given[address >> 3] & (1u << (address & 7u))) != 0u;
}

void note_byte(ImageFacts& facts, std::uint32_t address, std::uint8_t value) {
  if (is_given(facts, address)) {
    if (facts.value[address] != value && !facts.given_twice_differently) {
      facts.given_twice_differently = true;
      facts.first_conflict = address;
    }
    return;
  }
  facts.given[address >> 3] = static_cast<std::uint8_t>(facts.given[address >> 3] | (1u << (address & 7u)));
  facts.value[address] = value;
}

std::int32_t note_block(void* context, std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  ImageFacts& facts = *static_cast<ImageFacts*>(context);
  if (count == 0u) return kResultSuccess;
  if (std::uint64_t{address} + count > kAddressSpaceSize) {
    facts.beyond_address_space = true;
    return kResultSuccess;
  }
  facts.information_segments |= information_segments_touched(address, count);
  for (std::uint16_t i = 0; i < count; ++i) note_byte(facts, address + i, data[i]);
  return kResultSuccess;
}

// The facts' verdict, in the order a user fixes them: the text, then where it writes, then what.
std::int32_t judge(const ImageFacts& facts, const char* file_name) {
  if (facts.beyond_address_space) {
    logger->error("Firmware %v addresses memory beyond 0xFFFFF", file_name);
    return kResultFirmwareTextInvalid;
  }
  if ((facts.information_segments & kInformationSegmentA) != 0u) {
    logger->error("Firmware %v writes information segment A, which the EC keeps locked", file_name);
    return kResultFirmwareTextInvalid;
  }
  if (facts.given_twice_differently) {
    char address[8];
    std::snprintf(address, sizeof address, "%05X", static_cast<unsigned>(facts.first_conflict));
    logger->error("Firmware %v gives address 0x%v twice with values flash cannot hold", file_name,
                  static_cast<const char*>(address));
    return kResultFirmwareTextInvalid;
  }
  const bool vector_given = is_given(facts, kResetVector) && is_given(facts, kResetVector + 1u);
  if (!vector_given || (facts.value[kResetVector] == 0xFFu && facts.value[kResetVector + 1u] == 0xFFu)) {
    logger->error("Firmware %v has no reset vector, the EC could not start it", file_name);
    return kResultFirmwareTextInvalid;
  }
  return kResultSuccess;
}

}  // namespace

std::int32_t check_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name,
                                  std::uint32_t& information_segments) {
  information_segments = 0;
  ImageFacts facts = {};
  facts.value = static_cast<std::uint8_t*>(std::calloc(kAddressSpaceSize, 1u));
  facts.given = static_cast<std::uint8_t*>(std::calloc(kAddressSpaceSize / 8u, 1u));
  std::int32_t result = kResultSuccess;
  if (facts.value == nullptr || facts.given == nullptr) {
    logger->error("Could not allocate memory to check firmware %v", file_name);
    result = kResultFileNotLoaded;
  } else {
    TiTxtFault fault = {};
    bool last_block = false;
    if (walk_firmware_blocks(fw_text, fw_length, note_block, &facts, fault, last_block) != kResultSuccess) {
      logger->error("Firmware %v is not a valid TI-TXT text: %v at line %v", file_name,
                    static_cast<const char*>(fault.reason), fault.line);
      result = kResultFirmwareTextInvalid;
    } else {
      result = judge(facts, file_name);
      if (result == kResultSuccess) information_segments = facts.information_segments;
    }
  }
  std::free(facts.value);
  std::free(facts.given);
  return result;
}
