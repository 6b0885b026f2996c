// What the tool proves about a firmware text before it touches anything: that it is TI-TXT, that
// it fits the address space, writes no locked or doubly given byte, and holds a reset vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/image_check.h"
#include "firmware/information_memory.h"
#include "support/log_capture.h"
#include "support/messages.h"

namespace {

using test::LogCapture;

// Copies into a buffer of exactly the text's length (no terminator), as the loader hands it over.
std::vector<char> unterminated(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

struct ImageCase {
  const char* name;
  std::string text;
  std::int32_t result;
  std::vector<std::string> errors;
  std::uint32_t information_segments;
};
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class FirmwareImageCheckTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FirmwareImageCheckTest, ProvesWhatTheTextDecides) {
  const ImageCase& c = GetParam();
  const std::vector<char> text = unterminated(c.text);
  LogCapture log;
  FirmwareImage image = {};
  EXPECT_EQ(check_firmware_image(text.data(), static_cast<std::uint32_t>(text.size()), "fw.txt", image), c.result);
  EXPECT_EQ(log.messages(el::Level::Error), c.errors);
  EXPECT_TRUE(log.messages(el::Level::Warning).empty());
  EXPECT_EQ(image.information_segments, c.information_segments);
  // A refused text leaves no image behind.
  if (c.result != 0) {
    EXPECT_TRUE(image.blocks == nullptr && image.bytes == nullptr && image.block_count == 0u);
  }
  release_firmware_image(image);
}

// The image holds the blocks in the order the update sends them: a section cut into blocks of
// 240 bytes, the empty block an address line without data gives, and the empty block after a
// section that filled its last block; the bytes are the text's, and only those.
TEST(FirmwareImageTest, HoldsTheBlocksInSendOrder) {
  std::string long_section = "@9000\n";
  for (int i = 0; i < 480; ++i) long_section += (i % 16 == 15) ? "A5\n" : "A5 ";
  const std::string text = "@8000\n01 02 03\n@8100\n" + long_section + "@FFFE\n40 80\nq\n";
  const std::vector<char> buffer = unterminated(text);
  LogCapture log;
  FirmwareImage image = {};
  ASSERT_EQ(check_firmware_image(buffer.data(), static_cast<std::uint32_t>(buffer.size()), "fw.txt", image), 0);
  struct Expected {
    std::uint32_t address;
    std::uint16_t count;
    bool opens_section;
  };
  const Expected expected[] = {{0x8000, 3, true},    {0x8100, 0, true},  {0x9000, 240, true},
                               {0x90F0, 240, false}, {0x91E0, 0, false}, {0xFFFE, 2, true}};
  ASSERT_EQ(image.block_count, sizeof expected / sizeof expected[0]);
  for (std::uint32_t i = 0; i < image.block_count; ++i) {
    EXPECT_EQ(image.blocks[i].address, expected[i].address) << i;
    EXPECT_EQ(image.blocks[i].count, expected[i].count) << i;
    EXPECT_EQ(image.blocks[i].opens_section, expected[i].opens_section) << i;
  }
  EXPECT_EQ(image.byte_count, 3u + 480u + 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(image.blocks[0].data, image.blocks[0].data + 3),
            (std::vector<std::uint8_t>{0x01, 0x02, 0x03}));
  EXPECT_EQ(std::vector<std::uint8_t>(image.blocks[3].data, image.blocks[3].data + 240),
            std::vector<std::uint8_t>(240, 0xA5));
  EXPECT_EQ(std::vector<std::uint8_t>(image.blocks[5].data, image.blocks[5].data + 2),
            (std::vector<std::uint8_t>{0x40, 0x80}));
  // One walk: each address line leaves its trace line once.
  EXPECT_EQ(log.messages(el::Level::Trace),
            (std::vector<std::string>{test::fill(kMsgAddressLine, 8000), test::fill(kMsgAddressLine, 8100),
                                      test::fill(kMsgAddressLine, 9000), test::fill(kMsgAddressLine, "FFFE")}));
  release_firmware_image(image);
  EXPECT_EQ(image.blocks, nullptr);
}

const std::string kVector = "@FFFE\n40 80\n";
const std::string kNoVector = test::fill(kMsgNoResetVector, "fw.txt");
const std::string kBeyond = test::fill(kMsgAddressBeyondSpace, "fw.txt");
const std::string kSegmentA = test::fill(kMsgWritesSegmentA, "fw.txt");
std::string not_ti_txt(const char* reason, int line) { return test::fill(kMsgNotTiTxt, "fw.txt", reason, line); }
std::string no_flash(const char* address) { return test::fill(kMsgWritesWithoutFlash, "fw.txt", address); }
std::string empty_without_flash(const char* address) {
  return test::fill(kMsgEmptySectionWithoutFlash, "fw.txt", address);
}
std::string given_twice(const char* address) { return test::fill(kMsgAddressTwice, "fw.txt", address); }
constexpr std::uint32_t kD = kInformationSegmentD;
constexpr std::uint32_t kC = kInformationSegmentC;
constexpr std::uint32_t kB = kInformationSegmentB;

INSTANTIATE_TEST_SUITE_P(
    Texts, FirmwareImageCheckTest,
    ::testing::Values(
        ImageCase{"ImageWithVector", "@8000\n01 02\n" + kVector + "q\n", 0, {}, 0},
        ImageCase{"VectorInsideALongSection",
                  "@FF00\n" +
                      [] {
                        std::string s;
                        for (int i = 0; i < 256; ++i) s += "11 ";
                        return s;
                      }() +
                      "\nq\n",
                  0,
                  {},
                  0},
        ImageCase{"SameValueGivenTwice", "@8000\n00\n" + kVector + kVector, 0, {}, 0},
        ImageCase{"CopyWithEndOfFileByte", "@8000\n01 02\n" + kVector + "q\n\x1A", 0, {}, 0},
        ImageCase{"LastByteOfTheAddressSpace", "@8000\n00\n" + kVector + "@FFFFF\n01\n", 0, {}, 0},
        ImageCase{
            "InformationSegmentsFromSections", "@8000\n00\n" + kVector + "@1880\n01\n@18FF\n02 03\n", 0, {}, kC | kB},
        ImageCase{"InformationDataNotAtSegmentStart", "@8000\n00\n" + kVector + "@1850\n01\nq\n", 0, {}, kD},
        ImageCase{"SectionRunningIntoInformationMemory",
                  "@17F0\n" +
                      [] {
                        std::string s;
                        for (int i = 0; i < 17; ++i) s += "AA ";
                        return s;
                      }() +
                      "\n" + kVector,
                  10,
                  {no_flash("017F0")},
                  0},
        // Peripheral registers, the bootloader's memory and the device descriptor hold no flash.
        ImageCase{"ResetRegister", "@8000\n00\n" + kVector + "@0120\n04 A5\n", 10, {no_flash("00120")}, 0},
        ImageCase{"AddressZero", "@0\n01\n@8000\n00\n" + kVector, 10, {no_flash("00000")}, 0},
        ImageCase{
            "LastByteBelowInformationMemory", "@8000\n00\n" + kVector + "@17FF\n01\n", 10, {no_flash("017FF")}, 0},
        ImageCase{"DeviceDescriptor", "@8000\n00\n" + kVector + "@1A00\n01\n", 10, {no_flash("01A00")}, 0},
        ImageCase{"DeviceDescriptorLastByte", "@8000\n00\n" + kVector + "@1BFF\n01 02\n", 10, {no_flash("01BFF")}, 0},
        // Named before segment A, and by its first address without flash.
        ImageCase{"SectionFromSegmentAIntoTheDescriptor",
                  "@8000\n00\n" + kVector + "@19FF\n01 02\n",
                  10,
                  {no_flash("01A00")},
                  0},
        ImageCase{"LowestOfSeveral", "@8000\n00\n" + kVector + "@1B00\n01\n@1000\n02\n", 10, {no_flash("01000")}, 0},
        ImageCase{"MemoryAfterTheDescriptor", "@8000\n00\n" + kVector + "@1C00\n01\n", 0, {}, 0},
        // An address line there with no bytes after it writes nothing, but the update would send
        // the bootloader an empty block there, which a vendor's bootloader refuses.
        ImageCase{"EmptySectionBelowInformationMemory",
                  "@8000\n00\n" + kVector + "@0120\n@9000\n01\n",
                  10,
                  {empty_without_flash("00120")},
                  0},
        ImageCase{"EmptySectionBeforeTheEndMarker",
                  "@8000\n00\n" + kVector + "@0200\nq\n",
                  10,
                  {empty_without_flash("00200")},
                  0},
        ImageCase{
            "EmptySectionEndingTheText", "@8000\n00\n" + kVector + "@0200", 10, {empty_without_flash("00200")}, 0},
        ImageCase{"EmptySectionAtZero",
                  "@8000\n00\n" + kVector + "@0\r\n@1800\r\n01\r\n",
                  10,
                  {empty_without_flash("00000")},
                  0},
        ImageCase{"EmptySectionRightBelowInformationMemory",
                  "@8000\n00\n" + kVector + "@17FF\n@1800\n01\n",
                  10,
                  {empty_without_flash("017FF")},
                  0},
        ImageCase{"EmptySectionInTheDeviceDescriptor",
                  "@8000\n00\n" + kVector + "@1A00\n@9000\n01\n",
                  10,
                  {empty_without_flash("01A00")},
                  0},
        ImageCase{"EmptySectionAtTheDescriptorsLastByte",
                  "@8000\n00\n" + kVector + "@1BFF\nq\n",
                  10,
                  {empty_without_flash("01BFF")},
                  0},
        ImageCase{"LowestEmptySectionOfSeveral",
                  "@8000\n00\n" + kVector + "@1A10\n@0300\n@0400\n",
                  10,
                  {empty_without_flash("00300")},
                  0},
        // Bytes where there is no flash are told first, as a user fixes them first.
        ImageCase{"BytesBeforeAnEmptySectionWithoutFlash",
                  "@8000\n00\n" + kVector + "@0100\n@1B00\n01\n",
                  10,
                  {no_flash("01B00")},
                  0},
        ImageCase{"EmptySectionAfterTheDescriptor", "@8000\n00\n" + kVector + "@1C00\n@9000\n01\n", 0, {}, 0},
        ImageCase{"EmptySectionInMainFlash", "@8000\n00\n" + kVector + "@9000\nq\n", 0, {}, 0},
        // The five characters "@1800" in a higher address are no section for segment D.
        ImageCase{"SectionAt18000LeavesInformationMemory", "@8000\n00\n" + kVector + "@18000\n01\n", 0, {}, 0},
        // An address line with no data after it writes nothing, so its segment keeps its data.
        ImageCase{"EmptySectionInInformationMemory", "@8000\n00\n" + kVector + "@1801\n@1880\n01\n", 0, {}, kC},
        ImageCase{"LastByteBeforeSegmentA", "@8000\n00\n" + kVector + "@197F\n01\n", 0, {}, kB},
        ImageCase{"NotTiTxt", "@8000\n01 0G\n" + kVector, 10, {not_ti_txt("unexpected character 'G'", 2)}, 0},
        ImageCase{"TextAfterQ", "@8000\n01\n" + kVector + "q end\n", 10, {not_ti_txt(kWalkTextAfterEnd, 5)}, 0},
        ImageCase{"NoData", "@8000\nq\n", 10, {kNoVector}, 0},
        ImageCase{"InformationMemoryOnly", "@8000\n@1800\n01 02\nq\n", 10, {kNoVector}, 0},
        ImageCase{"OnlyTheLowByte", "@8000\n00\n@FFFE\n40\n", 10, {kNoVector}, 0},
        ImageCase{"OnlyTheHighByte", "@8000\n00\n@FFFF\n80\n", 10, {kNoVector}, 0},
        ImageCase{"ErasedVector", "@8000\n00\n@FFFE\nFF FF\n", 10, {kNoVector}, 0},
        ImageCase{"SectionRunningOver", "@8000\n00\n" + kVector + "@FFFFF\n01 02\n", 10, {kBeyond}, 0},
        ImageCase{
            "AddressAbove", "@8000\n00\n" + kVector + "@100000\n01\n", 10, {not_ti_txt(kWalkAddressBeyondSpace, 5)}, 0},
        ImageCase{"SegmentA", "@8000\n00\n" + kVector + "@1980\n01\n", 10, {kSegmentA}, 0},
        ImageCase{"EmptySectionInSegmentA", "@8000\n00\n" + kVector + "@1990\nq\n", 0, {}, 0},
        ImageCase{"SegmentALastByte", "@8000\n00\n" + kVector + "@19FF\n01\n", 10, {kSegmentA}, 0},
        ImageCase{"SectionRunningIntoSegmentA", "@8000\n00\n" + kVector + "@197F\n01 02\n", 10, {kSegmentA}, 0},
        // Flash only clears bits: the later 0xFF cannot follow the earlier 0x00.
        ImageCase{
            "VectorGivenTwiceNeedingBitsSet", "@8000\n00\n@FFFE\n00 80\n@FFFE\nFF FF\n", 10, {given_twice("0FFFE")}, 0},
        // A value flash could take after the first is still a second meaning for one byte.
        ImageCase{
            "ByteGivenTwiceDifferently", "@8000\n0F 01\n" + kVector + "@8001\n00\n", 10, {given_twice("08001")}, 0},
        ImageCase{"OverlapInsideInformationMemory",
                  "@8000\n00\n" + kVector + "@1800\n01 02\n@1801\n03\n",
                  10,
                  {given_twice("01801")},
                  0}),
    [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.name); });

TEST(InformationSegmentsTouchedTest, BytesInEachSegmentAndNoneForAnEmptyRange) {
  const struct {
    std::uint32_t address;
    std::uint32_t count;
    std::uint32_t touched;
  } cases[] = {
      {0x1800, 1, kD},    {0x187F, 2, kD | kC}, {0x17FF, 1, 0},
      {0x17FF, 2, kD},    {0x1900, 0x80, kB},   {0x1800, 0x200, kD | kC | kB | kInformationSegmentA},
      {0x1A00, 1, 0},     {0x1801, 0, 0},       {0x1980, 0, 0},
      {0xFFFFFFFF, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(information_segments_touched(c.address, c.count), c.touched) << std::hex << c.address << " " << c.count;
  }
}

}  // namespace
