// A bootloader response frame as read_bsl_response hands it over, checked twice: in a receive
// buffer of exactly 256 bytes as that function owns, and in a heap copy of exactly expected_length
// bytes. Input: one control byte (bit 0: write the frame's correct CRC, which a fuzzer would
// hardly find on its own), expected_length low byte first, then the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bsl/bsl_response.h"
#include "bsl/bsl_send.h"
#include "fuzz_support.h"

namespace {

constexpr std::uint8_t kUntouched = 0xCDu;
constexpr std::uint16_t kNoLength = 0xBEEFu;

// CRC-16-CCITT of the BSL (polynomial 0x1021, initial 0xFFFF), written out here so that the
// expected results do not depend on the code under test.
std::uint16_t reference_crc(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t crc = 0xFFFFu;
  for (std::uint32_t i = 0; i < count; ++i) {
    crc ^= static_cast<std::uint32_t>(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) : (crc << 1);
      crc &= 0xFFFFu;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

struct Outcome {
  std::int32_t result;
  std::uint16_t bsl_length;
  std::uint8_t core[kBslResponseSize];
};

Outcome check(std::uint16_t expected_length, const std::uint8_t* frame) {
  Outcome outcome{};
  outcome.bsl_length = kNoLength;
  std::unique_ptr<std::uint8_t[]> core(new std::uint8_t[kBslResponseSize]);
  std::memset(core.get(), kUntouched, kBslResponseSize);
  outcome.result = check_bsl_response(expected_length, frame, core.get(), outcome.bsl_length);
  std::memcpy(outcome.core, core.get(), kBslResponseSize);
  return outcome;
}

bool untouched_from(const std::uint8_t* core, std::uint32_t from) {
  for (std::uint32_t i = from; i < kBslResponseSize; ++i) {
    if (core[i] != kUntouched) return false;
  }
  return true;
}

// What the answer must be, from the frame alone.
void expect_consistent(std::uint16_t expected_length, const std::uint8_t* frame, const Outcome& o) {
  FUZZ_CHECK(o.result == 0 || o.result == 1 || o.result == 9);
  if (expected_length < kBslFrameOverhead || expected_length > kBslResponseSize || frame[0] != 0x00u ||
      frame[1] != 0x80u) {
    FUZZ_CHECK(o.result == 1 && o.bsl_length == kNoLength && untouched_from(o.core, 0));
    return;
  }
  const std::uint32_t n = frame[2] + 256u * frame[3];
  FUZZ_CHECK(o.bsl_length == n);
  if (kBslFrameOverhead + n > expected_length) {
    FUZZ_CHECK(o.result == 1 && untouched_from(o.core, 0));
    return;
  }
  // The core bytes are copied whatever follows; nothing beyond them is written.
  FUZZ_CHECK(std::memcmp(o.core, frame + 4, n) == 0);
  FUZZ_CHECK(untouched_from(o.core, n));
  const std::uint16_t received = static_cast<std::uint16_t>(frame[4 + n] + 256u * frame[5 + n]);
  if (reference_crc(frame + 4, n) != received) {
    FUZZ_CHECK(o.result == 1);
  } else if (n >= 2 && frame[4] == 0x3Bu && frame[5] != 0x00u) {
    FUZZ_CHECK(o.result == ((frame[5] == 0x09u || frame[5] == 0x0Au) ? 9 : 1));
  } else {
    FUZZ_CHECK(o.result == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_logging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 3) return 0;
  const bool fix_crc = (input[0] & 1u) != 0;
  const std::uint16_t expected_length = static_cast<std::uint16_t>(input[1] | (input[2] << 8));
  const std::uint8_t* bytes = input + 3;
  const std::size_t byte_count = size - 3;

  // The receive buffer: what was read, zeros after it (read_bsl_response zeroes it first).
  std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[kBslResponseSize]);
  std::memset(frame.get(), 0, kBslResponseSize);
  std::memcpy(frame.get(), bytes, byte_count < kBslResponseSize ? byte_count : kBslResponseSize);
  if (fix_crc) {
    const std::uint32_t n = frame[2] + 256u * frame[3];
    if (4u + n + 2u <= kBslResponseSize) {
      const std::uint16_t crc = reference_crc(frame.get() + 4, n);
      frame[4 + n] = static_cast<std::uint8_t>(crc & 0xFFu);
      frame[5 + n] = static_cast<std::uint8_t>(crc >> 8);
    }
  }

  const Outcome in_receive_buffer = check(expected_length, frame.get());
  expect_consistent(expected_length, frame.get(), in_receive_buffer);

  // The same frame with nothing after its expected_length bytes (none at all for a length the
  // check must refuse before reading): the answer may not depend on what lies beyond.
  if (expected_length <= kBslResponseSize) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[expected_length]);
    if (expected_length != 0) std::memcpy(exact.get(), frame.get(), expected_length);
    const Outcome in_exact_copy = check(expected_length, exact.get());
    FUZZ_CHECK(in_exact_copy.result == in_receive_buffer.result);
    FUZZ_CHECK(in_exact_copy.bsl_length == in_receive_buffer.bsl_length);
    FUZZ_CHECK(std::memcmp(in_exact_copy.core, in_receive_buffer.core, kBslResponseSize) == 0);
  }
  return 0;
}
