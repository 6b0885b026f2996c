// What the tool proves about a firmware text before it touches anything: where the text ends,
// that the walk gets through it, that it fits the address space and holds a reset vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/block_walk.h"
#include "firmware/image_check.h"
#include "firmware/ti_txt_walk.h"
#include "support/log_capture.h"

namespace {

using test::LogCapture;

// Copies into a buffer of exactly the text's length (no terminator), as the loader hands it over.
std::vector<char> unterminated(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

struct TextEndCase {
  const char* name;
  std::string text;
  std::uint32_t end;
};

class FirmwareTextEndTest : public ::testing::TestWithParam<TextEndCase> {};

TEST_P(FirmwareTextEndTest, EndsBeforeATrailingEndOfFileByte) {
  const TextEndCase& c = GetParam();
  const std::vector<char> text = unterminated(c.text);
  EXPECT_EQ(firmware_text_end(text.data(), static_cast<std::uint32_t>(text.size())), c.end);
}

INSTANTIATE_TEST_SUITE_P(Texts, FirmwareTextEndTest,
                         ::testing::Values(TextEndCase{"Plain", "@8000\n01\nq\n", 11}, TextEndCase{"Empty", "", 0},
                                           TextEndCase{"CopyAppendsTheByte", "@8000\n01\nq\n\x1A", 11},
                                           TextEndCase{"ByteThenLineEndsAndBlanks", "@8000\n01\nq\n\x1A\r\n \n", 11},
                                           TextEndCase{"OnlyTheByte", "\x1A", 0},
                                           TextEndCase{"ByteInTheMiddleStaysData",
                                                       "@8000\n01\x1A"
                                                       "02\nq\n",
                                                       14},
                                           TextEndCase{"ByteFollowedByATab", "@8000\n01\n\x1A\t", 11},
                                           TextEndCase{"TwoBytesOnlyTheLastEnds", "@8000\n01\n\x1A\x1A", 10}),
                         [](const ::testing::TestParamInfo<TextEndCase>& p) { return std::string(p.param.name); });

// The walk with a 0x1A in the middle of data reads it as the first character of a pair, as any
// other character; a trailing one is not data.
TEST(FirmwareWalk, EndOfFileByteInsideDataStaysData) {
  struct Seen {
    std::vector<std::uint8_t> bytes;
  } seen;
  const auto collect = [](void* context, std::uint32_t, const std::uint8_t* data, std::uint16_t count) {
    auto& s = *static_cast<Seen*>(context);
    s.bytes.insert(s.bytes.end(), data, data + count);
    return std::int32_t{0};
  };
  const std::vector<char> text = unterminated(
      "@8000\n01 \x1A"
      "2 03\n\x1A\r\n");
  bool walked_to_end = false;
  LogCapture quiet;
  EXPECT_EQ(walk_firmware_blocks(text.data(), static_cast<std::uint32_t>(text.size()), collect, &seen, walked_to_end),
            0);
  EXPECT_TRUE(walked_to_end);
  // "\x1A2" is one pair: strtoul stops at once on 0x1A, so it gives 0.
  EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{0x01, 0x00, 0x03}));
}

struct ImageCase {
  const char* name;
  std::string text;
  std::int32_t result;
  std::vector<std::string> errors;
};

class FirmwareImageCheckTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FirmwareImageCheckTest, ProvesWhatTheTextDecides) {
  const ImageCase& c = GetParam();
  const std::vector<char> text = unterminated(c.text);
  LogCapture log;
  EXPECT_EQ(check_firmware_image(text.data(), static_cast<std::uint32_t>(text.size()), "fw.txt"), c.result);
  EXPECT_EQ(log.messages(el::Level::Error), c.errors);
  EXPECT_TRUE(log.messages(el::Level::Warning).empty());
}

const std::string kVector = "@FFFE\n40 80\n";
const char kNoVector[] = "Firmware fw.txt has no reset vector, the EC could not start it";
const char kBeyond[] = "Firmware fw.txt addresses memory beyond 0xFFFFF";

INSTANTIATE_TEST_SUITE_P(
    Texts, FirmwareImageCheckTest,
    ::testing::Values(ImageCase{"ImageWithVector", "@8000\n01 02\n" + kVector + "q\n", 0, {}},
                      ImageCase{"VectorInsideALongSection", "@FF00\n" + std::string(3 * 256, '1') + "\nq\n", 0, {}},
                      ImageCase{"VectorGivenTwiceKeepsWhatFlashKeeps", "@8000\n00\n@FFFE\nFF FF\n" + kVector, 0, {}},
                      ImageCase{"CopyWithEndOfFileByte", "@8000\n01 02\n" + kVector + "q\n\x1A", 0, {}},
                      ImageCase{"LastByteOfTheAddressSpace", "@8000\n00\n" + kVector + "@FFFFF\n01\n", 0, {}},
                      ImageCase{"WalkFails",
                                "@8000\n01\n@123456789\n02\n",
                                1,
                                {"Address line too long at offset 9", "Error : Not Able to parse the Binary"}},
                      ImageCase{"OnlyAnAddressLine",
                                "@8000",
                                1,
                                {"Tried to point outside file buffer\n", "Error : Not Able to parse the Binary"}},
                      ImageCase{"NoData", "@8000\nq\n", 10, {kNoVector}},
                      ImageCase{"InformationMemoryOnly", "@8000\n@1800\n01 02\nq\n", 10, {kNoVector}},
                      ImageCase{"OnlyTheLowByte", "@8000\n00\n@FFFE\n40\n", 10, {kNoVector}},
                      ImageCase{"OnlyTheHighByte", "@8000\n00\n@FFFF\n80\n", 10, {kNoVector}},
                      ImageCase{"ErasedVector", "@8000\n00\n@FFFE\nFF FF\n", 10, {kNoVector}},
                      ImageCase{"SectionAbove", "@8000\n00\n" + kVector + "@100000\n01\n", 10, {kBeyond}},
                      ImageCase{"SectionRunningOver", "@8000\n00\n" + kVector + "@FFFFF\n01 02\n", 10, {kBeyond}},
                      ImageCase{"EmptySectionAbove", "@8000\n00\n" + kVector + "@1000000\n", 10, {kBeyond}},
                      ImageCase{"BeyondIsToldBeforeTheVector", "@8000000\n01\n", 10, {kBeyond}}),
    [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.name); });

}  // namespace
