#include "firmware/image_check.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging.h"
#include "common/result_codes.h"
#include "firmware/information_memory.h"

namespace {

constexpr std::uint32_t kResetVector = 0xFFFEu;  // low byte; the high byte follows
// No 5xx/6xx part has flash below its information memory (peripheral registers, the bootloader's
// own memory; 0x0120 is the register the reset writes) nor in its device descriptor. Where main
// flash begins differs between parts, so nothing above the descriptor is judged.
constexpr std::uint32_t kDeviceDescriptorStart = 0x1A00u;
constexpr std::uint32_t kDeviceDescriptorEnd = 0x1C00u;  // one past its last byte

// What the blocks tell about the image. `value` and `given` cover the span from the lowest to the
// highest address written, so a byte given twice is found wherever its two sections lie.
struct ImageFacts {
  std::uint32_t base;
  std::uint32_t size;
  std::uint8_t* value;
  std::uint8_t* given;  // one bit per address
  bool given_twice_differently;
  std::uint32_t first_conflict;
  bool writes_without_flash;
  std::uint32_t lowest_without_flash;
  // An address line with no bytes after it where there is no flash: it writes nothing, but the
  // bootloader would be sent an empty block there, which a vendor's bootloader refuses after the
  // mass erase.
  bool empty_section_without_flash;
  std::uint32_t lowest_empty_section;
};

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

bool has_no_flash(std::uint32_t address) {
  return address < kInformationMemoryStart || (address >= kDeviceDescriptorStart && address < kDeviceDescriptorEnd);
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

void note_empty_section(ImageFacts& facts, const FirmwareBlock& block) {
  if (block.count != 0u || !block.opens_section || !has_no_flash(block.address)) return;
  if (!facts.empty_section_without_flash || block.address < facts.lowest_empty_section) {
    facts.lowest_empty_section = block.address;
  }
  facts.empty_section_without_flash = true;
}

void note_block(ImageFacts& facts, const FirmwareBlock& block) {
  note_where_no_flash(facts, block.address, block.count);
  note_empty_section(facts, block);
  for (std::uint16_t i = 0; i < block.count; ++i) note_byte(facts, block.address + i, block.data[i]);
}

// The byte the text gives for an address; false when it gives none.
bool given_value(const ImageFacts& facts, std::uint32_t address, std::uint8_t& value) {
  if (!is_given(facts, address)) return false;
  value = facts.value[address - facts.base];
  return true;
}

// The facts' verdict, in the order a user fixes them: where the text writes, then what.
std::int32_t judge(const ImageFacts& facts, std::uint32_t information_segments, const char* file_name) {
  char address[8];
  if (facts.writes_without_flash) {
    std::snprintf(address, sizeof address, "%05X", static_cast<unsigned>(facts.lowest_without_flash));
    logger->error("Firmware %v writes address 0x%v, where the EC has no flash", file_name,
                  static_cast<const char*>(address));
    return kResultFirmwareTextInvalid;
  }
  if (facts.empty_section_without_flash) {
    std::snprintf(address, sizeof address, "%05X", static_cast<unsigned>(facts.lowest_empty_section));
    logger->error("Firmware %v has an empty section at address 0x%v, where the EC has no flash", file_name,
                  static_cast<const char*>(address));
    return kResultFirmwareTextInvalid;
  }
  if ((information_segments & kInformationSegmentA) != 0u) {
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

// The last address a block of some bytes writes, wide enough that it cannot wrap.
std::uint64_t last_address(const FirmwareBlock& block) { return std::uint64_t{block.address} + block.count - 1u; }

// The facts of the blocks, all within the address space, in memory for the span they write only;
// 0, or 4 when that memory cannot be had.
std::int32_t collect_facts(const FirmwareImage& image, ImageFacts& facts, const char* file_name) {
  bool any = false;
  std::uint32_t lowest = 0;
  std::uint32_t highest = 0;
  for (std::uint32_t i = 0; i < image.block_count; ++i) {
    const FirmwareBlock& block = image.blocks[i];
    if (block.count == 0u) continue;
    const auto last = static_cast<std::uint32_t>(last_address(block));
    if (!any || block.address < lowest) lowest = block.address;
    if (!any || last > highest) highest = last;
    any = true;
  }
  const std::uint32_t size = any ? highest - lowest + 1u : 1u;
  facts.base = any ? lowest : 0u;
  facts.size = any ? size : 0u;
  facts.value = static_cast<std::uint8_t*>(std::calloc(size, 1u));
  facts.given = static_cast<std::uint8_t*>(std::calloc(size / 8u + 1u, 1u));
  if (facts.value == nullptr || facts.given == nullptr) {
    logger->error("Could not allocate memory to check firmware %v", file_name);
    return kResultFileNotLoaded;
  }
  for (std::uint32_t i = 0; i < image.block_count; ++i) note_block(facts, image.blocks[i]);
  return kResultSuccess;
}

// What the text decides, judged from its image.
std::int32_t judge_image(const FirmwareImage& image, const char* file_name) {
  for (std::uint32_t i = 0; i < image.block_count; ++i) {
    if (image.blocks[i].count != 0u && last_address(image.blocks[i]) > kHighestEcAddress) {
      logger->error("Firmware %v addresses memory beyond 0xFFFFF", file_name);
      return kResultFirmwareTextInvalid;
    }
  }
  ImageFacts facts = {};
  std::int32_t result = collect_facts(image, facts, file_name);
  if (result == kResultSuccess) result = judge(facts, image.information_segments, file_name);
  std::free(facts.value);
  std::free(facts.given);
  return result;
}

}  // namespace

std::int32_t check_firmware_image(const char* fw_text, std::uint32_t fw_length, const char* file_name,
                                  FirmwareImage& image) {
  TiTxtFault fault = {};
  std::int32_t result = read_firmware_image(fw_text, fw_length, file_name, image, fault);
  if (result == kResultFirmwareTextInvalid) {
    logger->error("Firmware %v is not a valid TI-TXT text: %v at line %v", file_name,
                  static_cast<const char*>(fault.reason), fault.line);
  }
  if (result == kResultSuccess) result = judge_image(image, file_name);
  if (result != kResultSuccess) release_firmware_image(image);
  return result;
}
