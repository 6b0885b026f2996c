// The check before anything is touched against the walk and the programming pass, on the same
// text: the image the check gives holds exactly the walk's blocks; the pass runs over the image
// against an ideal bootloader (it accepts every block and answers every CRC check with the CRC of
// what it was given), and what reaches the wire must be what the walk gave, its blocks of no bytes
// left out.
// The check must refuse every text the walk refuses, and must never let through a text whose
// blocks the packets would carry to another address, that writes information segment A, gives a
// byte twice differently, writes where no part has flash or has an address line there (even with
// no bytes after it), or leaves the reset vector erased.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bsl/bsl_crc16.h"
#include "bsl/bsl_packet.h"
#include "update/programming_pass.h"
#include "firmware/firmware_image.h"
#include "firmware/image_check.h"
#include "firmware/information_memory.h"
#include "firmware/ti_txt_walk.h"
#include "fuzz_support.h"
#include "common/platform.h"

namespace {

struct Block {
  std::uint32_t address;
  std::vector<std::uint8_t> data;
  bool opens_section;  // the step began on the section's address line
};

// What the ideal bootloader saw, and the frame its next read delivers.
std::vector<Block> written;
std::uint8_t pending_reply[16];
std::uint32_t pending_length = 0;

void frame(const std::uint8_t* core, std::uint32_t length) {
  pending_reply[0] = 0x00u;
  pending_reply[1] = 0x80u;
  pending_reply[2] = static_cast<std::uint8_t>(length);
  pending_reply[3] = 0x00u;
  std::memcpy(pending_reply + 4, core, length);
  const std::uint16_t crc = bsl_crc16(core, length);
  pending_reply[4 + length] = static_cast<std::uint8_t>(crc & 0xFFu);
  pending_reply[5 + length] = static_cast<std::uint8_t>(crc >> 8);
  pending_length = 6u + length;
}

void receive_packet(const std::uint8_t* packet, std::uint32_t length) {
  FUZZ_CHECK(length >= 7u && packet[0] == 0x80u);
  const std::uint32_t core_length = packet[1] | (std::uint32_t{packet[2]} << 8);
  FUZZ_CHECK(core_length + 5u == length);
  const std::uint8_t command = packet[3];
  const std::uint32_t address = packet[4] | (std::uint32_t{packet[5]} << 8) | (std::uint32_t{packet[6]} << 16);
  if (command == CMD_RX_DATA_BLOCK) {
    written.push_back(Block{address, std::vector<std::uint8_t>(packet + 7, packet + 3 + core_length), false});
    const std::uint8_t ok[2] = {0x3Bu, 0x00u};
    frame(ok, 2);
    return;
  }
  FUZZ_CHECK(command == CMD_CRC_CHECK && core_length == 6u && !written.empty());
  const Block& last = written.back();
  FUZZ_CHECK(address == last.address && (packet[7] | (std::size_t{packet[8]} << 8)) == last.data.size());
  const std::uint16_t crc = bsl_crc16(last.data.data(), static_cast<std::uint32_t>(last.data.size()));
  const std::uint8_t answer[3] = {0x3Au, static_cast<std::uint8_t>(crc & 0xFFu), static_cast<std::uint8_t>(crc >> 8)};
  frame(answer, 3);
}

// The walk on its own, step by step as the grammar gives it; false when the text breaks it.
bool walk_blocks(const char* text, std::uint32_t length, std::vector<Block>& blocks) {
  TiTxtWalk walk = {};
  walk.ended = length == 0u;
  while (!walk.ended) {
    std::uint32_t address = 0;
    std::uint8_t data[kFirmwareBlockSize];
    std::uint16_t count = 0;
    TiTxtFault fault = {};
    const bool on_address_line = text[walk.index] == '@';
    if (!next_firmware_block(text, length, walk, address, data, count, fault)) return false;
    FUZZ_CHECK(walk.opened_section == on_address_line);
    blocks.push_back(Block{address, std::vector<std::uint8_t>(data, data + count), on_address_line});
  }
  return true;
}

// Whether the image holds exactly the walked blocks, in their order.
bool holds_blocks(const FirmwareImage& image, const std::vector<Block>& blocks) {
  if (image.block_count != blocks.size()) return false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const FirmwareBlock& block = image.blocks[i];
    if (block.address != blocks[i].address || block.opens_section != blocks[i].opens_section ||
        std::vector<std::uint8_t>(block.data, block.data + block.count) != blocks[i].data) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The platform calls the pass makes, answered by the ideal bootloader in this process.
HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) { return &written; }
BOOL DeviceIoControl(HANDLE, DWORD, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer, DWORD out_size,
                     LPDWORD bytes_returned, void*) {
  *bytes_returned = 0;
  if (in_size > 0) {
    receive_packet(static_cast<const std::uint8_t*>(in_buffer), in_size);
  } else if (out_size > 0 && pending_length > 0) {
    const std::uint32_t n = pending_length < out_size ? pending_length : out_size;
    std::memcpy(out_buffer, pending_reply, n);
    *bytes_returned = n;
    pending_length = 0;
  }
  return TRUE;
}
BOOL CloseHandle(HANDLE) { return TRUE; }
DWORD GetLastError() { return 0; }
void SetLastError(DWORD) {}
void Sleep(DWORD) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_logging();
  // The pass prints a progress dot per block: not wanted millions of times.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const std::uint32_t fw_length = static_cast<std::uint32_t>(size);
  const std::unique_ptr<char[]> text(new char[size]);
  if (size != 0) std::memcpy(text.get(), input, size);

  FirmwareImage checked = {};
  const std::int32_t verdict = check_firmware_image(text.get(), fw_length, "fuzz.txt", checked);
  FUZZ_CHECK(verdict == 0 || verdict == 10);
  const std::uint32_t segments = checked.information_segments;
  // What the check lets through is the text's blocks, and nothing when it refuses.
  std::vector<Block> walked;
  const bool walked_to_end = walk_blocks(text.get(), fw_length, walked);
  if (!walked_to_end) FUZZ_CHECK(verdict == 10);
  FUZZ_CHECK(verdict == 0 ? holds_blocks(checked, walked) : checked.block_count == 0u && checked.bytes == nullptr);
  release_firmware_image(checked);

  // The image read without the judgement, as far as the grammar allows, and the pass over it.
  FirmwareImage image = {};
  TiTxtFault fault = {};
  const std::int32_t reading = read_firmware_image(text.get(), fw_length, "fuzz.txt", image, fault);
  FUZZ_CHECK((reading == 0) == walked_to_end);
  written.clear();
  pending_length = 0;
  if (reading == 0) {
    FUZZ_CHECK(holds_blocks(image, walked));
    // The ideal bootloader never fails: the pass ends well.
    FUZZ_CHECK(program_firmware(image) == 0);
  }
  release_firmware_image(image);
  if (reading != 0) return 0;

  // Block for block, the pass sends what the walk gave, and nothing for a block of no bytes.
  std::vector<Block> sent;
  for (const Block& block : walked) {
    if (!block.data.empty()) sent.push_back(block);
  }
  // Where the check lets a text through, no address line stands where no part has flash.
  for (const Block& block : walked) {
    if (verdict != 0 || !block.opens_section) continue;
    FUZZ_CHECK(block.address >= 0x1800u && (block.address < 0x1A00u || block.address >= 0x1C00u));
  }
  walked = sent;
  FUZZ_CHECK(written.size() == walked.size());
  std::map<std::uint32_t, std::uint8_t> memory;
  std::uint32_t touched = 0;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    FUZZ_CHECK(written[i].address == (walked[i].address & 0xFFFFFFu));
    FUZZ_CHECK(written[i].data == walked[i].data);
    if (verdict != 0) continue;
    // What the check lets through reaches the EC at the very addresses of the text, once each.
    FUZZ_CHECK(written[i].address == walked[i].address);
    FUZZ_CHECK(written[i].address + written[i].data.size() <= kHighestEcAddress + 1u);
    touched |= information_segments_touched(written[i].address, static_cast<std::uint32_t>(written[i].data.size()));
    for (std::size_t b = 0; b < written[i].data.size(); ++b) {
      const auto inserted = memory.emplace(written[i].address + static_cast<std::uint32_t>(b), written[i].data[b]);
      FUZZ_CHECK(inserted.second || inserted.first->second == written[i].data[b]);
    }
  }
  if (verdict == 0) {
    FUZZ_CHECK(touched == segments);
    FUZZ_CHECK((segments & kInformationSegmentA) == 0u);
    // Nothing where no part has flash: below information memory, or in the device descriptor.
    for (const auto& byte : memory)
      FUZZ_CHECK(byte.first >= 0x1800u && (byte.first < 0x1A00u || byte.first >= 0x1C00u));
    FUZZ_CHECK(memory.count(0xFFFE) == 1u && memory.count(0xFFFF) == 1u);
    FUZZ_CHECK(memory[0xFFFE] != 0xFF || memory[0xFFFF] != 0xFF);
  }
  return 0;
}
