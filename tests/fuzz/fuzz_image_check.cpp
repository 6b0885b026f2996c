// The check before anything is touched against the programming pass itself, on the same text:
// the pass runs against an ideal bootloader (it accepts every block and answers every CRC check
// with the CRC of what it was given), and what reaches the wire must be what the check walked.
// The check must refuse a text exactly when the pass could not walk it to its end, and must never
// let through a text whose blocks the packets would carry to another address, or that leaves the
// reset vector erased.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bsl/bsl_crc16.h"
#include "bsl/bsl_packet.h"
#include "firmware/block_programming.h"
#include "firmware/block_walk.h"
#include "firmware/image_check.h"
#include "firmware/ti_txt_walk.h"
#include "fuzz_support.h"
#include "common/platform.h"

namespace {

struct Block {
  std::uint32_t address;
  std::vector<std::uint8_t> data;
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
    written.push_back(Block{address, std::vector<std::uint8_t>(packet + 7, packet + 3 + core_length)});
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

std::int32_t record_block(void* context, std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  static_cast<std::vector<Block>*>(context)->push_back(Block{address, std::vector<std::uint8_t>(data, data + count)});
  return 0;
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

  block_address = 0;
  const std::int32_t verdict = check_firmware_image(text.get(), fw_length, "fuzz.txt");
  FUZZ_CHECK(verdict == 0 || verdict == 1 || verdict == 10);

  std::vector<Block> walked;
  bool walked_to_end = false;
  block_address = 0;
  walk_firmware_blocks(text.get(), fw_length, record_block, &walked, walked_to_end);
  FUZZ_CHECK((verdict == 1) == !walked_to_end);

  written.clear();
  pending_length = 0;
  block_address = 0;
  const std::int32_t pass = program_firmware(text.get(), fw_length);
  // The ideal bootloader never fails: the pass ends well exactly when the walk reaches the end.
  FUZZ_CHECK((pass == 0) == walked_to_end);

  // Block for block, the pass sends what the check walked, with the address cut to 24 bits.
  FUZZ_CHECK(written.size() == walked.size());
  bool vector_given[2] = {false, false};
  std::uint8_t vector_byte[2] = {0xFFu, 0xFFu};
  for (std::size_t i = 0; i < walked.size(); ++i) {
    FUZZ_CHECK(written[i].address == (walked[i].address & 0xFFFFFFu));
    FUZZ_CHECK(written[i].data == walked[i].data);
    if (verdict == 0) {
      // What the check lets through reaches the EC at the very addresses of the text.
      FUZZ_CHECK(written[i].address == walked[i].address);
      FUZZ_CHECK(written[i].address + written[i].data.size() <= kHighestEcAddress + 1u);
    }
    for (std::uint32_t v = 0; v < 2u; ++v) {
      const std::uint32_t at = 0xFFFEu + v;
      if (at >= written[i].address && at < written[i].address + written[i].data.size()) {
        vector_byte[v] = static_cast<std::uint8_t>((vector_given[v] ? vector_byte[v] : 0xFFu) &
                                                   written[i].data[at - written[i].address]);
        vector_given[v] = true;
      }
    }
  }
  if (verdict == 0) {
    FUZZ_CHECK(vector_given[0] && vector_given[1]);
    FUZZ_CHECK(vector_byte[0] != 0xFFu || vector_byte[1] != 0xFFu);
  }
  return 0;
}
