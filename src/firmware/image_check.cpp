#include "firmware/image_check.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging.h"
#include "common/result_codes.h"
#include "firmware/block_walk.h"
#include "firmware/information_memory.h"

namespace {

constexpr std::uint32_t kResetVector = 0xFFFEu;  // low byte; the high byte follows
// No 5xx/6xx part has flash below its information memory (peripheral registers, the bootloader's
// own memory; 0x0120 is the register the reset writes) nor in its device descriptor. Where main
// flash begins differs between parts, so nothing above the descriptor is judged.
constexpr std::uint32_t kDeviceDescriptorStart = 0x1A00u;
constexpr std::uint32_t kDeviceDescriptorEnd = 0x1C00u;  // one past its last byte

// Lowest and highest address the text gives a byte for, found by a first walk so that the second
// needs memory only for that span.
struct ImageSpan {
  std::uint32_t lowest;
  std::uint32_t highest;
  bool any;
  bool beyond_address_space;
};

// What the second walk found out about the image. `value` and `given` cover the span, so a byte
// given twice is found wherever its two sections lie.
struct ImageFacts {
  std::uint32_t base;
  std::uint32_t size;
  std::uint8_t* value;
  std::uint8_t* given;  // one bit per address
  bool given_twice_differently;
  std::uint32_t first_conflict;
  bool writes_without_flash;
  std::uint32_t lowest_without_flash;
  std::uint32_t information_segments;
};

std::int32_t note_span(void* context, std::uint32_t address, const std::uint8_t*, std::uint16_t count) {
  ImageSpan& span = *static_cast<ImageSpan*>(context);
  if (count == 0u) return kResultSuccess;
  const std::uint64_t last = std::uint64_t{address} + count - 1u;
  if (last > kHighestEcAddress) {
    span.beyond_address_space = true;
    return kResultSuccess;
  }
  if (!span.any || address < span.lowest) span.lowest = address;
  if (!span.any || last > span.highest) span.highest = static_cast<std::uint32_t>(last);
  span.any = true;
  return kResultSuccess;
}

bool is_given(const ImageFacts& facts, std::uint32_t address) {
  if (address < facts.base || address - facts.base >= facts.size) return false;
  const std::uint32_t offset = address - facts.base;
  return (facts.given[offset >> 3] & (1u << (offset & 7u))) != 0u;
}

void note_byte(ImageFacts& facts, std::uint32_t address, std::uint8_t value) {
  const std::uint32_t offset = address - facts.base;
  if (is_given(facts, address)) {
    if (facts.value[offset] != value && !facts.given_twice_differently) {
      facts.given_twice_differently = true;
      facts.first_conflict = address;
    }
    return;
  }
  facts.given[offset >> 3] = static_cast<std::uint8_t>(facts.given[offset >> 3] | (1u << (offset & 7u)));
  facts.value[offset] = value;
}

// Notes the lowest address of [address, address + count) where the EC has no flash.
void note_where_no_flash(ImageFacts& facts, std::uint32_t address, std::uint16_t count) {
  if (count == 0u) return;
  const std::uint32_t end = address + count;
  std::uint32_t lowest = end;
  if (address < kInformationMemoryStart) {
    lowest = address;
  } else if (address < kDeviceDescriptorEnd && end > kDeviceDescriptorStart) {
    lowest = address > kDeviceDescriptorStart ? address : kDeviceDescriptorStart;
  }
  if (lowest == end) return;
  if (!facts.writes_without_flash || lowest < facts.lowest_without_flash) facts.lowest_without_flash = lowest;
  facts.writes_without_flash = true;
}

std::int32_t note_block(void* context, std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  ImageFacts& facts = *static_cast<ImageFacts*>(context);
  note_where_no_flash(facts, address, count);
  facts.information_segments |= information_segments_touched(address, count);
  for (std::uint16_t i = 0; i < count; ++i) note_byte(facts, address + i, data[i]);
  return kResultSuccess;
}

// The byte the text gives for an address; false when it gives none.
bool given_value(const ImageFacts& facts, std::uint32_t address, std::uint8_t& value) {
  if (!is_given(facts, address)) return false;
  value = facts.value[address - facts.base];
  return true;
}

// The facts' verdict, in the order a user fixes them: where the text writes, then what.
std::int32_t judge(const ImageFacts& facts, const char* file_name) {
  char address[8];
  if (facts.writes_without_flash) {
    std::snprintf(address, sizeof address, "%05X", static_cast<unsigned>(facts.lowest_without_flash));
    logger->error("Firmware %v writes address 0x%v, where the EC has no flash", file_name,
                  static_cast<const char*>(address));
    return kResultFirmwareTextInvalid;
  }
  if ((facts.information_segments & kInformationSegmentA) != 0u) {
    logger->error("Firmware %v writes information segment A, which the EC keeps locked", file_name);
    return kResultFirmwareTextInvalid;
  }
  if (facts.given_twice_differently) {
    std::snprintf(address, sizeof address, "%05X", static_cast<unsigned>(facts.first_conflict));
    logger->error("Firmware %v gives address 0x%v twice with values flash cannot hold", file_name,
                  static_cast<const char*>(address));
    return kResultFirmwareTextInvalid;
  }
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  const bool vector_given = given_value(facts, kResetVector, low) && given_value(facts, kResetVector + 1u, high);
  if (!vector_given || (low == 0xFFu && high == 0xFFu)) {
    logger->error("Firmware %v has no reset vector, the EC could not start it", file_name);
    return kResultFirmwareTextInvalid;
  }
  return kResultSuccess;
}

// The second walk over the span the first one found; 0, or 4 when its memory cannot be had.
std::int32_t collect_facts(const char* fw_text, std::uint32_t fw_length, const ImageSpan& span, ImageFacts& facts,
                           const char* file_name) {
  const std::uint32_t size = span.any ? span.highest - span.lowest + 1u : 1u;
  facts.base = span.any ? span.lowest : 0u;
  facts.size = span.any ? size : 0u;
  facts.value = static_cast<std::uint8_t*>(std::calloc(size, 1u));
  facts.given = static_cast<std::uint8_t*>(std::calloc(size / 8u + 1u, 1u));
  if (facts.value == nullptr || facts.given == nullptr) {
    logger->error("Could not allocate memory to check firmware %v", file_name);
    return kResultFileNotLoaded;
  }
  TiTxtFault fault = {};
  bool last_block = false;
  // Walked once already, with its trace lines.
  walk_firmware_blocks(fw_text, fw_length, note_block, &facts, fault, last_block, true);
  return kResultSuccess;
}

}  // namespace

std::int32_t check_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name,
                                  std::uint32_t& information_segments) {
  information_segments = 0;
  ImageSpan span = {};
  TiTxtFault fault = {};
  bool last_block = false;
  if (walk_firmware_blocks(fw_text, fw_length, note_span, &span, fault, last_block) != kResultSuccess) {
    logger->error("Firmware %v is not a valid TI-TXT text: %v at line %v", file_name,
                  static_cast<const char*>(fault.reason), fault.line);
    return kResultFirmwareTextInvalid;
  }
  if (span.beyond_address_space) {
    logger->error("Firmware %v addresses memory beyond 0xFFFFF", file_name);
    return kResultFirmwareTextInvalid;
  }
  ImageFacts facts = {};
  std::int32_t result = collect_facts(fw_text, fw_length, span, facts, file_name);
  if (result == kResultSuccess) result = judge(facts, file_name);
  if (result == kResultSuccess) information_segments = facts.information_segments;
  std::free(facts.value);
  std::free(facts.given);
  return result;
}
