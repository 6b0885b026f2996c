#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/ti_txt_walk.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::LogCapture;
using test::LogLine;

struct Block {
  std::uint32_t address;
  Bytes data;
  bool operator==(const Block& other) const { return address == other.address && data == other.data; }
};

void PrintTo(const Block& block, std::ostream* out) {
  *out << "{0x" << std::hex << block.address << std::dec << ", " << block.data.size() << " bytes:";
  for (std::uint8_t b : block.data) *out << ' ' << std::hex << unsigned{b} << std::dec;
  *out << '}';
}

struct Walk {
  std::vector<Block> blocks;
  std::int32_t last_result = 0;  // 6 when a step failed
  std::uint32_t index = 0;       // current_file_index where the walk stopped
};

// Walks the whole text as the programming pass does. The text lives in a heap block of exactly
// its length with no terminator, so any read at or past fw_length is a sanitizer error.
Walk walk_all(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  const std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  Walk walk;
  while (walk.index < length) {
    std::uint32_t address = 0;
    std::uint8_t data[kFirmwareBlockSize];
    std::uint16_t count = 0;
    walk.last_result = next_firmware_block(buffer.data(), length, walk.index, address, data, count);
    if (walk.last_result != 0) break;
    walk.blocks.push_back(Block{address, Bytes(data, data + count)});
  }
  return walk;
}

std::string hex_line(const Bytes& bytes, const char* separator = " ") {
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof pair, "%02X", unsigned{bytes[i]});
    if (i != 0) out += separator;
    out += pair;
  }
  return out;
}

// n bytes of a recognisable pattern, written as TI-TXT lines of 16 bytes.
Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13u);
  return bytes;
}
std::string section_text(const char* address_line, const Bytes& bytes, const char* eol = "\n") {
  std::string out = std::string(address_line) + eol;
  for (std::size_t i = 0; i < bytes.size(); i += 16) {
    const std::size_t end = std::min(bytes.size(), i + 16);
    out += hex_line(Bytes(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(end))) + eol;
  }
  return out;
}
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// --- whole texts, table ------------------------------------------------------------------------

struct WalkCase {
  const char* name;
  std::string text;
  std::vector<Block> blocks;
};

class TiTxtWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TiTxtWalkTest, GivesTheBlocks) {
  const WalkCase& c = GetParam();
  LogCapture capture;
  const Walk walk = walk_all(c.text);
  EXPECT_EQ(walk.last_result, 0);
  EXPECT_EQ(walk.index, c.text.size());
  EXPECT_EQ(walk.blocks, c.blocks);
  EXPECT_TRUE(capture.messages(el::Level::Error).empty());
}

const Bytes k241 = pattern(241, 1);
const Bytes k240 = pattern(240, 2);
const Bytes k480 = pattern(480, 3);

INSTANTIATE_TEST_SUITE_P(
    Texts, TiTxtWalkTest,
    ::testing::Values(
        WalkCase{"OneShortSection", "@8000\n01 02 03\nq\n", {{0x8000, {0x01, 0x02, 0x03}}}},
        WalkCase{"CrLfLikeLf",
                 "@8000\r\n01 02 03\r\n@1800\r\nAA\r\nq\r\n",
                 {{0x8000, {0x01, 0x02, 0x03}}, {0x1800, {0xAA}}}},
        WalkCase{"PairsWithoutBlanksAnyCase", "@8000\n0aBbcCDd\n", {{0x8000, {0x0A, 0xBB, 0xCC, 0xDD}}}},
        WalkCase{"OddDigits", "@8000\nABC D\n", {{0x8000, {0xAB, 0x0C, 0x0D}}}},
        // The tab and the first digit form one pair; the rest pairs one character later.
        WalkCase{"TabShiftsPairing", "@8000\n\tAB CD\n", {{0x8000, {0x0A, 0x0B, 0xCD}}}},
        WalkCase{"CharactersAfterQAreData", "@8000\n01\nq\n02\n", {{0x8000, {0x01, 0x02}}}},
        WalkCase{"PairsWithoutDigitsGiveZero", "@8000\nzz G1 1G\n", {{0x8000, {0x00, 0x00, 0x01}}}},
        WalkCase{"LoneLastCharacterIsOneDigit", "@8000\n01 7", {{0x8000, {0x01, 0x07}}}},
        WalkCase{"LastPairAtEndOfText", "@8000\n0102", {{0x8000, {0x01, 0x02}}}},
        WalkCase{"AddressLineOnly", "@8000\n", {{0x8000, {}}}},
        WalkCase{"AddressLineAfterAddressLine", "@8000\n@9000\n01\n", {{0x8000, {}}, {0x9000, {0x01}}}},
        WalkCase{"AddressWithPrefixAndBlank", "@0x8000\n01\n@ 9000\n02\n", {{0x8000, {0x01}}, {0x9000, {0x02}}}},
        WalkCase{"SevenCharacterAddress", "@1234567\n01\n", {{0x1234567, {0x01}}}},
        WalkCase{"FiveDigitAddress", "@18000\n01\n", {{0x18000, {0x01}}}},
        // A CR uses one of the seven places and ends the address digits.
        WalkCase{"CarriageReturnsInAddressLine", "@800\r\r\r\r\n01\n", {{0x800, {0x01}}}},
        WalkCase{"Section241",
                 section_text("@8000", k241),
                 {{0x8000, slice(k241, 0, 240)}, {0x80F0, slice(k241, 240, 241)}}},
        WalkCase{"Section240ThenSection",
                 section_text("@8000", k240) + "@9000\n01\n",
                 {{0x8000, k240}, {0x80F0, {}}, {0x9000, {0x01}}}},
        WalkCase{"Section480ThenQ",
                 section_text("@C000", k480) + "q\n",
                 {{0xC000, slice(k480, 0, 240)}, {0xC0F0, slice(k480, 240, 480)}, {0xC1E0, {}}}},
        WalkCase{"Section480CrLfThenQ",
                 section_text("@C000", k480, "\r\n") + "q\r\n",
                 {{0xC000, slice(k480, 0, 240)}, {0xC0F0, slice(k480, 240, 480)}, {0xC1E0, {}}}},
        // Ending right after the last pair, or going straight into the next '@': no empty block.
        WalkCase{"Section240EndsAtLastPair", "@8000\n" + hex_line(k240, ""), {{0x8000, k240}}},
        WalkCase{"Section240DirectlyBeforeNextSection",
                 "@8000\n" + hex_line(k240, "") + "@9000\n01",
                 {{0x8000, k240}, {0x9000, {0x01}}}}),
    [](const ::testing::TestParamInfo<WalkCase>& p) { return std::string(p.param.name); });

// --- failures ----------------------------------------------------------------------------------

struct FailCase {
  const char* name;
  std::string text;
  std::size_t good_blocks;  // blocks before the failing step
  std::string error;
};

class TiTxtWalkFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(TiTxtWalkFailureTest, FailsWithoutTouchingAnything) {
  const FailCase& c = GetParam();
  LogCapture capture;
  const Walk walk = walk_all(c.text);
  EXPECT_EQ(walk.last_result, 6);
  EXPECT_EQ(walk.blocks.size(), c.good_blocks);
  EXPECT_LT(walk.index, c.text.size());
  EXPECT_EQ(capture.messages(el::Level::Error), std::vector<std::string>{c.error});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TiTxtWalkFailureTest,
    ::testing::Values(FailCase{"OnlyStartNoLineFeed", "@8000", 0, "Tried to point outside file buffer\n"},
                      FailCase{"LastAddressLineUnended", "@8000\n01\n@9000", 1, "Tried to point outside file buffer\n"},
                      FailCase{"SevenCharactersThenEnd", "@1234567", 0, "Tried to point outside file buffer\n"},
                      FailCase{"EightCharacters", "@12345678\n01\n", 0, "Address line too long at offset 0"},
                      FailCase{"CarriageReturnsUsePlaces", "@8000\r\r\r\r\n01\n", 0,
                               "Address line too long at offset 0"},
                      FailCase{"LongLineLater", "@8000\n01\n@900000000\n02\n", 1, "Address line too long at offset 9"},
                      FailCase{"LongLineWithoutEnd", "@8000\n01\n@90000000", 1, "Address line too long at offset 9"}),
    [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

TEST(TiTxtWalk, FailedStepChangesNoOutput) {
  LogCapture capture;
  const std::string text = "@8000\n01\n@9000";
  block_address = 0x4321;
  std::uint32_t index = 9;  // on the unended address line
  std::uint32_t address = 0xDEAD;
  std::uint8_t data[kFirmwareBlockSize];
  std::memset(data, 0x5C, sizeof data);
  std::uint16_t count = 77;
  EXPECT_EQ(next_firmware_block(text.data(), static_cast<std::uint32_t>(text.size()), index, address, data, count), 6);
  EXPECT_EQ(index, 9u);
  EXPECT_EQ(address, 0xDEADu);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(block_address, 0x4321u);
  for (std::uint8_t b : data) ASSERT_EQ(b, 0x5Cu);
}

TEST(TiTxtWalk, IndexAtOrPastEndIsRefused) {
  LogCapture capture;
  const std::string text = "@8000\n01\n";
  for (std::uint32_t start : {9u, 10u, 0xFFFFFFFFu}) {
    std::uint32_t index = start;
    std::uint32_t address = 1;
    std::uint8_t data[kFirmwareBlockSize] = {};
    std::uint16_t count = 2;
    EXPECT_EQ(next_firmware_block(text.data(), 9u, index, address, data, count), 6);
    EXPECT_EQ(index, start);
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(count, 2u);
  }
  EXPECT_EQ(capture.messages(el::Level::Error), std::vector<std::string>(3, "current_file_index >= fw_length\n"));
}

// A step that does not begin on '@' continues the previous block's section, 240 bytes on.
TEST(TiTxtWalk, StepOffAddressLineContinuesFromBlockAddress) {
  LogCapture capture;
  block_address = 0x1000;
  const std::string text = "  01 02\n";
  std::uint32_t index = 0;
  std::uint32_t address = 0;
  std::uint8_t data[kFirmwareBlockSize] = {};
  std::uint16_t count = 0;
  ASSERT_EQ(next_firmware_block(text.data(), static_cast<std::uint32_t>(text.size()), index, address, data, count), 0);
  EXPECT_EQ(address, 0x10F0u);
  EXPECT_EQ(block_address, 0x10F0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(index, text.size());
}

// The full block stops before the white space that follows it, and the address trace is logged.
TEST(TiTxtWalk, FullBlockStopsRightAfterItsLastPairAndLogsAddress) {
  LogCapture capture;
  const std::string text = section_text("@120", k240) + "q\n";
  std::uint32_t index = 0;
  std::uint32_t address = 0;
  std::uint8_t data[kFirmwareBlockSize] = {};
  std::uint16_t count = 0;
  ASSERT_EQ(next_firmware_block(text.data(), static_cast<std::uint32_t>(text.size()), index, address, data, count), 0);
  EXPECT_EQ(count, 240u);
  EXPECT_EQ(address, 0x120u);
  EXPECT_EQ(text[index - 1], hex_line(k240).back());  // just after the last digit
  EXPECT_EQ(text[index], '\n');
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE("@ Address 0x0120")}));
}

TEST(TiTxtWalk, AddressTraceUsesUpperCaseAndAtLeastFourDigits) {
  const struct {
    const char* text;
    const char* trace;
  } cases[] = {{"@8000\n", "@ Address 0x8000"},
               {"@1\n", "@ Address 0x0001"},
               {"@abcdef\n", "@ Address 0xABCDEF"},
               {"@\n", "@ Address 0x0000"}};
  for (const auto& c : cases) {
    LogCapture capture;
    const Walk walk = walk_all(c.text);
    EXPECT_EQ(walk.last_result, 0);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(c.trace)})) << c.text;
  }
}

}  // namespace
