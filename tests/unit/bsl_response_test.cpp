/*
 * Checks how a received frame is judged and what is logged on the way. A frame is a leading byte,
 * 0x80, a two-byte length, the core and a two-byte CRC, low bytes first, so it takes 6 bytes more
 * than its core. check_bsl_response goes through the stages in order: the usable size, the header,
 * the length, the copy of the core, the CRC, and last the code of a 0x3B message. Each row fixes
 * the result, both outputs and the exact log lines, which shows at which stage a frame was
 * dropped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bsl/bsl_response.h"
#include "bsl/bsl_send.h"
#include "bsl/bsl_crc16.h"
#include "bsl/bsl_packet.h"
#include "support/log_capture.h"
#include "support/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::LogCapture;
using test::LogLine;

// Rows differ in how far the frame gets, so the fields must be changed together: a frame refused
// for its length has an empty core and no CRC line in its log.
struct FrameCase {
  const char* name;
  Bytes frame;  // exactly expected_length bytes: reading past it is caught by the sanitizers
  // 0 accepts the frame. Message codes 9 and 10 give 9; the other failures here give 1.
  std::int32_t result;
  // The length field as it was read, even when it is then refused as too long. It stays 0 for the
  // bad header, where the field is not reached.
  std::uint16_t bsl_length;
  Bytes core;  // what lands at the start of core_response
  // The complete log in order; an additional line fails the row just as a missing one does.
  std::vector<LogLine> log;
};
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class CheckBslResponseTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CheckBslResponseTest, ClassifiesFrame) {
  const FrameCase& c = GetParam();
  // Created before the call so that the lines it logs are caught.
  LogCapture capture;
  // A heap block of exactly the frame's size, so any read beyond it is an ASan error.
  std::vector<std::uint8_t> frame(c.frame);
  std::uint8_t core_response[kBslResponseSize];
  // A fill value that shows which bytes were written. The loop below expects it in every byte
  // after the core.
  std::memset(core_response, 0xAA, sizeof core_response);
  // The row BadHeader expects this 0 back, which shows that the function left it alone.
  std::uint16_t bsl_length = 0;

  EXPECT_EQ(check_bsl_response(static_cast<std::uint16_t>(frame.size()), frame.data(), core_response, bsl_length),
            c.result);
  EXPECT_EQ(bsl_length, c.bsl_length);
  // Also holds for the rows with a wrong CRC: the core is copied before the CRC is compared, so a
  // filled buffer does not mean that the frame was accepted.
  EXPECT_EQ(Bytes(core_response, core_response + c.core.size()), c.core);
  for (std::size_t i = c.core.size(); i < kBslResponseSize; ++i) {
    ASSERT_EQ(core_response[i], 0xAAu) << "core_response written at " << i;
  }
  EXPECT_EQ(capture.lines(), c.log);
}

// Each core byte is logged with a blank before it, so an empty core leaves an empty text. Used by
// the rows whose core is 0x3B 0x00.
const std::string kCoreLineSuccess = test::fill(kMsgCoreResponse, " 0x3B 0x00");

// The length check is core length + 6 against the bytes given. OneByteTooLong: 3 + 6 = 9 does not
// fit into 8. HostileLength: 65535 + 6 would wrap to 5 in 16 bits and seem to fit, so the sum
// needs a wider type. HighLengthByteOnly: 0x02 0x01 is 258, but would pass as 2 if the high byte
// were ignored. EmptyCore passes because the CRC of no bytes is 0xFFFF. In the CRC line the
// computed value comes first, then the received one: C460 and C560 in CrcBitFlippedInCrc.
INSTANTIATE_TEST_SUITE_P(
    Frames, CheckBslResponseTest,
    ::testing::Values(
        FrameCase{"OperationSuccessful",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4},
                  0,
                  2,
                  {0x3B, 0x00},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)), LOG_TRACE_LINE(kCoreLineSuccess),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "C460", "C460"))}},
        FrameCase{"PasswordError",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x05, 0xC5, 0x94},
                  1,
                  2,
                  {0x3B, 0x05},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)),
                   LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3B 0x05")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "94C5", "94C5")),
                   LOG_ERROR_LINE(test::fill(kMsgCoreMessage, kBslMessageTexts[5]))}},
        FrameCase{"FlashWriteCheckFailed",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x01, 0x41, 0xD4},
                  1,
                  2,
                  {0x3B, 0x01},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)),
                   LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3B 0x01")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "D441", "D441")),
                   LOG_ERROR_LINE(test::fill(kMsgCoreMessage, kBslMessageTexts[1]))}},
        FrameCase{"InvalidFw",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x09, 0x49, 0x55},
                  9,
                  2,
                  {0x3B, 0x09},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)),
                   LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3B 0x09")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "5549", "5549")),
                   LOG_ERROR_LINE(test::fill(kMsgCoreMessage, kBslMessageTexts[9]))}},
        FrameCase{"IncorrectRxOrder",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x0A, 0x2A, 0x65},
                  9,
                  2,
                  {0x3B, 0x0A},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)),
                   LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3B 0x0A")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "652A", "652A")),
                   LOG_ERROR_LINE(test::fill(kMsgCoreMessage, kBslMessageTexts[10]))}},
        FrameCase{"CodeBeyondTable",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x0B, 0x0B, 0x75},
                  1,
                  2,
                  {0x3B, 0x0B},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)),
                   LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3B 0x0B")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "750B", "750B")),
                   LOG_ERROR_LINE(test::fill(kMsgUnknownMessageCode, "0B"))}},
        FrameCase{"VersionData",
                  {0x00, 0x80, 0x05, 0x00, 0x3A, 0x01, 0x02, 0x03, 0x04, 0x4F, 0x56},
                  0,
                  5,
                  {0x3A, 0x01, 0x02, 0x03, 0x04},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 11, 5)),
                   LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3A 0x01 0x02 0x03 0x04")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "564F", "564F"))}},
        // A message where data was expected fits and passes; the caller sees zeros after it.
        FrameCase{"MessageWhereDataExpected",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4, 0x00, 0x00, 0x00},
                  0,
                  2,
                  {0x3B, 0x00},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 11, 2)), LOG_TRACE_LINE(kCoreLineSuccess),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "C460", "C460"))}},
        FrameCase{"EmptyCore",
                  {0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00},
                  0,
                  0,
                  {},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 0)), LOG_TRACE_LINE(test::fill(kMsgCoreResponse, "")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "FFFF", "FFFF"))}},
        FrameCase{"OneByteTooLong",
                  {0x00, 0x80, 0x03, 0x00, 0x3B, 0x00, 0x60, 0xC4},
                  1,
                  3,
                  {},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 3)), LOG_ERROR_LINE(kMsgInvalidLength)}},
        // A hostile length field must neither wrap nor lead the copy or the CRC out of the frame.
        FrameCase{"HostileLength",
                  {0x00, 0x80, 0xFF, 0xFF, 0x3B, 0x00, 0x60, 0xC4},
                  1,
                  0xFFFF,
                  {},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 65535)), LOG_ERROR_LINE(kMsgInvalidLength)}},
        FrameCase{"HighLengthByteOnly",
                  {0x00, 0x80, 0x02, 0x01, 0x3B, 0x00, 0x60, 0xC4},
                  1,
                  258,
                  {},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 258)), LOG_ERROR_LINE(kMsgInvalidLength)}},
        FrameCase{"BadHeader",
                  {0x00, 0x81, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4},
                  1,
                  0,
                  {},
                  {LOG_ERROR_LINE(test::fill(kMsgResponseError, " 0x00 0x81 0x02 0x00 0x3B 0x00 0x60 0xC4"))}},
        FrameCase{"CrcBitFlippedInCore",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x04, 0x60, 0xC4},
                  1,
                  2,
                  {0x3B, 0x04},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)),
                   LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3B 0x04")),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "84E4", "C460")), LOG_ERROR_LINE(kMsgInvalidChecksum)}},
        FrameCase{"CrcBitFlippedInCrc",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC5},
                  1,
                  2,
                  {0x3B, 0x00},
                  {LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)), LOG_TRACE_LINE(kCoreLineSuccess),
                   LOG_TRACE_LINE(test::fill(kMsgCrcValues, "C460", "C560")), LOG_ERROR_LINE(kMsgInvalidChecksum)}}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return std::string(p.param.name); });

// The largest frame the receive buffer holds: 250 core bytes, the copy reaches the buffer's end.
TEST(CheckBslResponse, FullBufferFrameIsCopiedWhole) {
  // The bytes not set below stay 0, among them the leading byte and the high byte of the length.
  Bytes frame(kBslResponseSize, 0);
  frame[1] = 0x80;
  // 250 core bytes and 6 bytes around them make exactly the 256 passed below.
  frame[2] = 250;
  // With 0x3B here the frame would count as a message, and the next byte, 1, as an error code.
  frame[4] = 0x3A;
  // Starts at 1 to keep the first core byte. The values run to 249 and fit into a byte, so a core
  // copied from the wrong offset is noticed.
  for (std::uint32_t i = 1; i < 250; ++i) frame[4 + i] = static_cast<std::uint8_t>(i);
  // The same start value as in bsl_crc16. The sum runs over the core alone, indexes 4 to 253.
  std::uint16_t crc = 0xFFFF;
  for (std::uint32_t i = 0; i < 250; ++i) crc = bsl_crc16_step(crc, frame[4 + i]);
  // The CRC follows the core directly, low byte first, in the last two bytes of the buffer.
  frame[254] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[255] = static_cast<std::uint8_t>(crc >> 8);

  LogCapture capture;
  std::uint8_t core_response[kBslResponseSize] = {};
  std::uint16_t bsl_length = 0;
  EXPECT_EQ(check_bsl_response(256, frame.data(), core_response, bsl_length), 0);
  EXPECT_EQ(bsl_length, 250u);
  // Index 4 is the first core byte and 254 the first CRC byte, which must not be part of the core.
  EXPECT_EQ(Bytes(core_response, core_response + 250), Bytes(frame.begin() + 4, frame.begin() + 254));
}

// Lengths that cannot hold a frame, or do not fit the receive buffer, are refused before any byte
// is looked at.
TEST(CheckBslResponse, UnusableExpectedLengthIsRefused) {
  // Even an empty core needs 6 bytes, so 0 and 5 are too short; 257 is one more than the 256
  // accepted above.
  for (std::uint16_t expected_length :
       {std::uint16_t{0}, std::uint16_t{5}, std::uint16_t{257}, std::uint16_t{0xFFFF}}) {
    LogCapture capture;
    std::uint8_t core_response[kBslResponseSize] = {};
    // Must still be 7 afterwards: at this stage no length field has been read, unlike with a
    // length field that is too long.
    std::uint16_t bsl_length = 7;
    // A single byte on the heap, while the header is at index 1: code that looked at it before
    // checking the size would read past the block, which a sanitizer reports.
    Bytes frame(1, 0x00);
    EXPECT_EQ(check_bsl_response(expected_length, frame.data(), core_response, bsl_length), 1) << expected_length;
    EXPECT_EQ(bsl_length, 7u);
    // The error stands alone; the trace line with the byte counts belongs to a later stage.
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(kMsgInvalidLength)}));
  }
}

}  // namespace
