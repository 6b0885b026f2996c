/*
 * Steps next_firmware_block through TI-TXT texts and compares the blocks it gives, the reason and
 * line of a refusal, the position it leaves and the trace lines it logs. The walk's position is
 * the only state carried from one step to the next; it starts zeroed and each step goes on from
 * where the last one stopped. Two tables run whole texts through walk_all, one for texts that must
 * pass and one for texts that must be refused. The tests after them mostly call a single step with
 * a position set by hand, to pin down what one step may change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/ti_txt_walk.h"
#include "support/log_capture.h"
#include "support/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::LogCapture;
using test::LogLine;

struct Block {
  std::uint32_t address;
  Bytes data;
  // EXPECT_EQ on two block vectors needs this; the vectors' lengths count too, so a missing or
  // extra empty block fails a case.
  bool operator==(const Block& other) const { return address == other.address && data == other.data; }
};

// Prints a block in a failure message. Stream bases are sticky, so each hex value is followed by a
// switch back to decimal, and unsigned{b} keeps a byte from being printed as a character.
void PrintTo(const Block& block, std::ostream* out) {
  *out << "{0x" << std::hex << block.address << std::dec << ", " << block.data.size() << " bytes:";
  for (std::uint8_t b : block.data) *out << ' ' << std::hex << unsigned{b} << std::dec;
  *out << '}';
}

// The outcome of a whole walk. A refused walk keeps the blocks given before the refusing step, and
// fault has a meaning only when refused is true.
struct Walk {
  std::vector<Block> blocks;
  bool refused = false;
  TiTxtFault fault = {};
  TiTxtWalk position = {};  // where the walk stopped
};

// Walks the whole text as the programming pass does. The text lives in a heap block of exactly
// its length with no terminator, so any read at or past fw_length is a sanitizer error.
Walk walk_all(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  const std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  Walk walk;
  // The step itself must set ended, on the block that reaches the end of the text; there is no
  // other way out except a refusal.
  while (!walk.position.ended) {
    std::uint32_t address = 0;
    // Left uninitialised on purpose of no other use than the first count bytes, which are copied
    // into the Block below.
    std::uint8_t data[kFirmwareBlockSize];
    std::uint16_t count = 0;
    if (!next_firmware_block(buffer.data(), length, walk.position, address, data, count, walk.fault)) {
      walk.refused = true;
      break;
    }
    walk.blocks.push_back(Block{address, Bytes(data, data + count)});
  }
  return walk;
}

// Upper-case pairs with the separator between them and none after the last.
// Section240EndsAtLastPair needs that, as its text must stop on the last digit. The three
// characters of pair are two digits and the terminator.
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
  // The values run modulo 256 and repeat only after 256 bytes, so data taken 240 bytes too early
  // or too late shows up. With seed 3, byte 0 is 3 and byte 240 is 3 + 3120 = 3123, which leaves
  // 51.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13u);
  return bytes;
}
// Writes the address line and then 16 bytes to a line, each line closed by eol, the last one as
// well. Without bytes only the address line remains.
std::string section_text(const char* address_line, const Bytes& bytes, const char* eol = "\n") {
  std::string out = std::string(address_line) + eol;
  for (std::size_t i = 0; i < bytes.size(); i += 16) {
    // The last line may be short: 241 bytes make 15 full lines and a sixteenth from 240 to 241.
    const std::size_t end = std::min(bytes.size(), i + 16);
    out += hex_line(Bytes(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(end))) + eol;
  }
  return out;
}
// Half open: from is included, to is not, so slices 0 to 240 and 240 to 241 share no byte.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// --- whole texts, table ------------------------------------------------------------------------

struct WalkCase {
  // Becomes the end of the test's name, so it must be unique in its table and hold only characters
  // GoogleTest accepts there.
  const char* name;
  std::string text;
  std::vector<Block> blocks;
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class TiTxtWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TiTxtWalkTest, GivesTheBlocks) {
  const WalkCase& c = GetParam();
  LogCapture capture;
  const Walk walk = walk_all(c.text);
  // The message is evaluated only when the expectation fails, so the fault is read only after a
  // refusal.
  EXPECT_FALSE(walk.refused) << walk.fault.reason << " at line " << walk.fault.line;
  EXPECT_EQ(walk.blocks, c.blocks);
  EXPECT_TRUE(capture.messages(el::Level::Error).empty());
}

// Lengths around the block size of 240: one byte over, exactly one block, exactly two. The seeds
// differ so that the patterns do too.
const Bytes k241 = pattern(241, 1);
const Bytes k240 = pattern(240, 2);
const Bytes k480 = pattern(480, 3);

// A block ends at 240 bytes, before the next '@', or at the end of the text. A full block does not
// look ahead, so when anything follows it the next step gives one more block, possibly empty. In
// Section480ThenQ the blocks start at 0xC000, 0xC0F0 and 0xC1E0, each 0xF0 after the last, and the
// third holds nothing because only the line end and q remain.
INSTANTIATE_TEST_SUITE_P(
    Texts, TiTxtWalkTest,
    ::testing::Values(
        WalkCase{"OneShortSection", "@8000\n01 02 03\nq\n", {{0x8000, {0x01, 0x02, 0x03}}}},
        WalkCase{"CrLfLikeLf",
                 "@8000\r\n01 02 03\r\n@1800\r\nAA\r\nq\r\n",
                 {{0x8000, {0x01, 0x02, 0x03}}, {0x1800, {0xAA}}}},
        WalkCase{"CrAloneEndsLines", "@8000\r01 02\r@1800\rAA\rq\r", {{0x8000, {0x01, 0x02}}, {0x1800, {0xAA}}}},
        WalkCase{"AnyCaseDigits", "@8000\n0a Bb cC Dd\n", {{0x8000, {0x0A, 0xBB, 0xCC, 0xDD}}}},
        WalkCase{"TabsSeparateLikeBlanks", "@8000\n\t01\t02 \t03\t\nq\n", {{0x8000, {0x01, 0x02, 0x03}}}},
        WalkCase{"BlankLinesAndTrailingBlanks",
                 "@8000  \n\n01 02   \n\n\n@9000\t\n03\n\nq\n",
                 {{0x8000, {0x01, 0x02}}, {0x9000, {0x03}}}},
        WalkCase{
            "LeadingZerosInAddress", "@0008000\n01\n@0000000000001800\n02\n", {{0x8000, {0x01}}, {0x1800, {0x02}}}},
        WalkCase{"LowerCaseAddress", "@fffe\n00 80\n", {{0xFFFE, {0x00, 0x80}}}},
        WalkCase{"HighestAddress", "@FFFFF\n01\n", {{0xFFFFF, {0x01}}}},
        WalkCase{"NoFinalLineEnd", "@8000\n01 02", {{0x8000, {0x01, 0x02}}}},
        WalkCase{"QWithoutLineEnd", "@8000\n01 02\nq", {{0x8000, {0x01, 0x02}}}},
        WalkCase{"QThenBlanksAndEndOfFileBytes", "@8000\n01\nq  \t\r\n\x1A\x1A\n", {{0x8000, {0x01}}}},
        WalkCase{"EndOfFileByteEndsText", "@8000\n01 02\n\x1A", {{0x8000, {0x01, 0x02}}}},
        WalkCase{"EndOfFileByteRightAfterPair", "@8000\n01 02\x1A", {{0x8000, {0x01, 0x02}}}},
        WalkCase{"EndOfFileByteThenTab", "@8000\n01\x1A\t\r\n", {{0x8000, {0x01}}}},
        WalkCase{"AddressLineOnly", "@8000\n", {{0x8000, {}}}},
        WalkCase{"AddressLineAtEndWithoutLineEnd", "@8000\n01\n@9000", {{0x8000, {0x01}}, {0x9000, {}}}},
        WalkCase{"AddressLineAfterAddressLine", "@8000\n@9000\n01\n", {{0x8000, {}}, {0x9000, {0x01}}}},
        WalkCase{"FiveDigitAddress", "@18000\n01\n", {{0x18000, {0x01}}}},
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
        // Ending right after the last pair: no empty block.
        WalkCase{"Section240EndsAtLastPair", "@8000\n" + hex_line(k240), {{0x8000, k240}}}),
    [](const ::testing::TestParamInfo<WalkCase>& p) { return std::string(p.param.name); });

// --- refusals ----------------------------------------------------------------------------------

struct FailCase {
  const char* name;
  std::string text;
  std::size_t good_blocks;  // blocks before the refusing step
  std::string reason;
  // Counted from 1. CR LF, LF and a lone CR each end one line.
  std::uint32_t line;
};
void PrintTo(const FailCase& c, std::ostream* out) { *out << c.name; }

class TiTxtWalkRefusalTest : public ::testing::TestWithParam<FailCase> {};

// The reason is compared as text, and the line with it, so a text refused for some other cause
// fails the case.
TEST_P(TiTxtWalkRefusalTest, RefusesWithReasonAndLine) {
  const FailCase& c = GetParam();
  LogCapture capture;
  const Walk walk = walk_all(c.text);
  EXPECT_TRUE(walk.refused);
  EXPECT_EQ(walk.blocks.size(), c.good_blocks);
  EXPECT_EQ(std::string(walk.fault.reason), c.reason);
  EXPECT_EQ(walk.fault.line, c.line);
  EXPECT_TRUE(capture.messages(el::Level::Error).empty());  // the caller, knowing the file, logs
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TiTxtWalkRefusalTest,
    ::testing::Values(
        FailCase{"WordAfterQ", "@8000\n01\nq end\n", 0, kWalkTextAfterEnd, 3},
        FailCase{"LineAfterQ", "@8000\n01\nq\nEND\n", 0, kWalkTextAfterEnd, 4},
        FailCase{"SectionAfterQ", "@8000\n01\nq\n@9000\n11 22\n", 0, kWalkTextAfterEnd, 4},
        FailCase{"DataAfterEndOfFileByte", "@8000\n01\n\x1A\n02\n", 0, kWalkTextAfterEnd, 4},
        FailCase{"EndOfFileByteMidLine", "@8000\n01 \x1A 02\n", 0, kWalkTextAfterEnd, 2},
        FailCase{"LoneDigit", "@8000\n01 2 03\n", 0, kWalkLoneHexDigit, 2},
        FailCase{"LoneDigitAtEnd", "@8000\n01 7", 0, kWalkLoneHexDigit, 2},
        FailCase{"ThreeDigits", "@8000\n01 ABC\n", 0, kWalkTooManyHexDigits, 2},
        FailCase{"PairsWithoutSeparator", "@8000\n0102\n", 0, kWalkTooManyHexDigits, 2},
        FailCase{"ForeignCharacter", "@8000\n01 Z2\n", 0, "unexpected character 'Z'", 2},
        FailCase{"CharacterGluedToPair", "@8000\n01 02x\n", 0, "unexpected character 'x'", 2},
        FailCase{"UpperCaseQ", "@8000\n01\nQ\n", 0, "unexpected character 'Q'", 3},
        FailCase{"ControlCharacter", "@8000\n01\x01\n", 0, "unexpected character 0x01", 2},
        FailCase{"FormFeed", "@8000\n01\n\f\n", 0, "unexpected character 0x0C", 3},
        FailCase{"ByteBeforeAddressLine", "01 02\n@8000\n03\n", 0, kWalkDataBeforeAddress, 1},
        FailCase{"AddressWithoutDigits", "@8000\n01\n@\n02\n", 1, "unexpected character 0x0A", 3},
        FailCase{"AddressAtEndWithoutDigits", "@8000\n01\n@", 1, kWalkAddressMissing, 3},
        FailCase{"AddressWithPrefix", "@0x8000\n01\n", 0, "unexpected character 'x'", 1},
        FailCase{"DataOnAddressLine", "@8000 01 02\n", 0, "unexpected character '0'", 1},
        FailCase{"AddressBeyondAddressSpace", "@8000\n01\n@100000\n02\n", 1, kWalkAddressBeyondSpace, 3},
        FailCase{"AddressWithManyDigits", "@8000\n01\n@123456789ABCDEF0123\n", 1, kWalkAddressBeyondSpace, 3},
        FailCase{"LineCountWithCrLfAndCr", "@8000\r\n01\r02\r\n\r\nG\n", 0, "unexpected character 'G'", 5}),
    [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

TEST(TiTxtWalk, RefusedStepChangesNothing) {
  LogCapture capture;
  const std::string text = "@8000\n01\n@9000\n0G\n";
  TiTxtWalk walk = {};
  // "@8000", its line end, "01" and its line end take indexes 0 to 8, and those two line ends are
  // the 2 in walk.line.
  walk.index = 9;  // on the second address line
  walk.line = 2;
  walk.block_address = 0x4321;
  walk.in_section = true;
  const TiTxtWalk before = walk;
  // The outputs start with values this text cannot give, so any write to them would show.
  std::uint32_t address = 0xDEAD;
  std::uint8_t data[kFirmwareBlockSize];
  std::memset(data, 0x5C, sizeof data);
  std::uint16_t count = 77;
  TiTxtFault fault = {};
  EXPECT_FALSE(
      next_firmware_block(text.data(), static_cast<std::uint32_t>(text.size()), walk, address, data, count, fault));
  // Compares the whole structure, so fields this test does not set are covered as well.
  EXPECT_EQ(std::memcmp(&walk, &before, sizeof walk), 0);
  EXPECT_EQ(address, 0xDEADu);
  EXPECT_EQ(count, 77u);
  for (std::uint8_t b : data) ASSERT_EQ(b, 0x5Cu);
}

// A step that does not begin on '@' continues the previous block's section, 240 bytes on.
TEST(TiTxtWalk, StepOffAddressLineContinuesFromBlockAddress) {
  LogCapture capture;
  const std::string text = "  01 02\n";
  TiTxtWalk walk = {};
  walk.block_address = 0x1000;
  // Stands for an address line already passed. From a zeroed walk, data without an address line is
  // refused with kWalkDataBeforeAddress.
  walk.in_section = true;
  std::uint32_t address = 0;
  std::uint8_t data[kFirmwareBlockSize] = {};
  std::uint16_t count = 0;
  TiTxtFault fault = {};
  ASSERT_TRUE(
      next_firmware_block(text.data(), static_cast<std::uint32_t>(text.size()), walk, address, data, count, fault));
  // 0x1000 + 240 is 0x10F0. The step also stores it in block_address, from which a following step
  // would count on.
  EXPECT_EQ(address, 0x10F0u);
  EXPECT_EQ(walk.block_address, 0x10F0u);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(walk.ended);
}

// The full block stops before the white space that follows it, and the address trace is logged.
TEST(TiTxtWalk, FullBlockStopsRightAfterItsLastPairAndLogsAddress) {
  LogCapture capture;
  const std::string text = section_text("@120", k240) + "q\n";
  TiTxtWalk walk = {};
  std::uint32_t address = 0;
  std::uint8_t data[kFirmwareBlockSize] = {};
  std::uint16_t count = 0;
  TiTxtFault fault = {};
  ASSERT_TRUE(
      next_firmware_block(text.data(), static_cast<std::uint32_t>(text.size()), walk, address, data, count, fault));
  EXPECT_EQ(count, 240u);
  EXPECT_EQ(address, 0x120u);
  // The q has not been read yet; it is left to the next step, which gives the empty block.
  EXPECT_FALSE(walk.ended);
  EXPECT_EQ(text[walk.index - 1], hex_line(k240).back());  // just after the last digit
  EXPECT_EQ(text[walk.index], '\n');
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgAddressLine, "0120"))}));
}

TEST(TiTxtWalk, AddressTraceUsesUpperCaseAndAtLeastFourDigits) {
  const struct {
    const char* text;
    std::string trace;
  } cases[] = {{"@8000\n", test::fill(kMsgAddressLine, "8000")},
               {"@1\n", test::fill(kMsgAddressLine, "0001")},
               {"@abcde\n", test::fill(kMsgAddressLine, "ABCDE")}};
  for (const auto& c : cases) {
    // A new capture for each text, so that lines holds only this walk's trace.
    LogCapture capture;
    const Walk walk = walk_all(c.text);
    EXPECT_FALSE(walk.refused);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(c.trace)})) << c.text;
  }
}

}  // namespace
