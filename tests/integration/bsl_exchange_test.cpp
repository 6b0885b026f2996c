// enter_bsl_mode, send_bsl_command and read_bsl_response against the simulated EC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bsl/bsl_response.h"
#include "bsl/bsl_send.h"
#include "bsl/fixed_packets.h"
#include "bsl_test_helpers.h"
#include "ec/ec_channel.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

using bsltest::Bytes;
using bsltest::fault;
using test::LogCapture;
using test::LogLine;

class BslExchangeTest : public test::SimMachineTest {
 protected:
  // A Tessel8/10 machine whose interface is already known, so no probing lines appear.
  void start(const std::function<void(sim::Machine&)>& configure = nullptr) {
    // The tests compare complete log output and exact exchange counts, so probing for the
    // interface inside a test would break both. A second call within one test sets up a new
    // machine.
    create_found_machine(sim::kBoardTessel8, configure);
  }
};

// Logged before each write attempt, including those that then fail, so it also opens every failed
// attempt's block of lines below.
const LogLine kWriteF0 = LOG_TRACE_LINE(test::fill(kMsgWritingBytes, " 0xF0"));

// --- enter_bsl_mode ----------------------------------------------------------------------------

TEST_F(BslExchangeTest, EnterBslModeSendsEntryByteAndWaits200Ms) {
  start();
  // Opened after start(), so nothing logged during set-up gets into the comparison.
  LogCapture capture;
  EXPECT_EQ(enter_bsl_mode(), 0);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{kWriteF0}));
  const auto m = machine();
  EXPECT_EQ(m->mode, sim::kModeBootloader);
  EXPECT_EQ(m->counters.bsl_entries, 1u);
  EXPECT_EQ(m->counters.exchanges, 1u);
  EXPECT_EQ(m->counters.sleep_calls, 1u);
  EXPECT_EQ(m->counters.slept_ms, 200u);
}

TEST_F(BslExchangeTest, EnterBslModeRetriesAtOnceAfterFailedWrites) {
  // The rule hits exchanges 1 and 2, so the third write is the first to reach the EC.
  start([](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = fault(1, 2); });
  LogCapture capture;
  EXPECT_EQ(enter_bsl_mode(), 0);
  // One failed write leaves four lines: the bytes, the error from the channel, the error from the
  // write and the retry loop's warning with code 5.
  const std::vector<LogLine> failed_attempt = {kWriteF0, LOG_ERROR_LINE(kMsgIoctlFailed),
                                               LOG_ERROR_LINE(kMsgWriteFailed),
                                               LOG_WARNING_LINE(test::fill(kMsgWriteError, 5))};
  std::vector<LogLine> expected = failed_attempt;
  expected.insert(expected.end(), failed_attempt.begin(), failed_attempt.end());
  expected.push_back(kWriteF0);
  EXPECT_EQ(capture.lines(), expected);
  const auto m = machine();
  // Two failed writes and one good one make three exchanges, but just the good one counts as a
  // bootloader entry.
  EXPECT_EQ(m->counters.exchanges, 3u);
  EXPECT_EQ(m->counters.bsl_entries, 1u);
  // Only the delay after the success: none between the attempts.
  EXPECT_EQ(m->counters.sleep_calls, 1u);
  EXPECT_EQ(m->counters.slept_ms, 200u);
}

TEST_F(BslExchangeTest, EnterBslModeGivesUpAfterFourAttempts) {
  // A hundred failures outlast the four attempts, so it is the retry limit that ends the loop and
  // not the fault. An absent interface also logs a different first error than a failed ioctl does.
  start([](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = fault(1, 100); });
  LogCapture capture;
  // 7 is the code for a channel that stayed unusable through all attempts; send_bsl_command and
  // read_bsl_response give the same one.
  EXPECT_EQ(enter_bsl_mode(), 7);
  std::vector<LogLine> expected;
  for (int i = 0; i < 4; ++i) {
    expected.insert(expected.end(), {kWriteF0, LOG_ERROR_LINE(kMsgNoAcpiDriver), LOG_ERROR_LINE(kMsgWriteFailed),
                                     LOG_WARNING_LINE(test::fill(kMsgWriteError, 5))});
  }
  // The limit adds a single line after the four blocks, so 4 * 4 + 1 = 17 lines in all.
  expected.push_back(LOG_ERROR_LINE(kMsgEnterRetriesExceeded));
  EXPECT_EQ(capture.lines(), expected);
  const auto m = machine();
  EXPECT_EQ(m->counters.exchanges, 4u);  // never a fifth write
  // The 200 ms wait belongs to a successful entry, so giving up must not sleep at all.
  EXPECT_EQ(m->counters.sleep_calls, 0u);
  EXPECT_EQ(m->mode, sim::kModeApplication);
}

// --- send_bsl_command --------------------------------------------------------------------------

TEST_F(BslExchangeTest, SendBslCommandWritesThePacketOnce) {
  // The mode is set directly instead of through enter_bsl_mode, so the sleep and packet counters
  // start at zero and show this call alone.
  start([](sim::Machine& m) { m.mode = sim::kModeBootloader; });
  LogCapture capture;
  EXPECT_EQ(send_bsl_command(kVersionPacket, kVersionPacketLength), 0);
  EXPECT_EQ(capture.lines(),
            (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgWritingBytes, " 0x80 0x01 0x00 0x19 0xE8 0x62"))}));
  const auto m = machine();
  EXPECT_EQ(m->counters.bsl_packets, 1u);
  EXPECT_EQ(m->counters.sleep_calls, 0u);
}

TEST_F(BslExchangeTest, SendBslCommandRetriesThenGivesUp) {
  struct Case {
    std::uint32_t failures;
    std::int32_t result;
    std::uint32_t exchanges;
  };
  // The two sides of the limit of four attempts: after three failures the fourth write succeeds
  // with 0, while four failures end in 7. Both take four exchanges, so there is no fifth try.
  for (const Case& c : {Case{3, 0, 4}, Case{4, 7, 4}}) {
    SCOPED_TRACE(c.failures);
    // Each case needs its own machine, since the counters and the fault rule's progress would
    // otherwise carry over from the case before.
    start([&](sim::Machine& m) {
      m.mode = sim::kModeBootloader;
      m.faults[sim::kFaultIoctlFailure] = fault(1, c.failures);
    });
    LogCapture capture;
    EXPECT_EQ(send_bsl_command(kVersionPacket, kVersionPacketLength), c.result);
    // One warning for each failed write, the last one included: three in the first case, four in
    // the second.
    EXPECT_EQ(capture.messages(el::Level::Warning),
              std::vector<std::string>(c.failures, test::fill(kMsgWriteError, 5)));
    EXPECT_EQ(capture.contains(el::Level::Error, kMsgSendRetriesExceeded), c.result == 7);
    const auto m = machine();
    EXPECT_EQ(m->counters.exchanges, c.exchanges);
    // A failed write does not deliver the packet, so the bootloader sees it once on success and
    // not at all after giving up.
    EXPECT_EQ(m->counters.bsl_packets, c.result == 0 ? 1u : 0u);
    EXPECT_EQ(m->counters.sleep_calls, 0u);
  }
}

// --- read_bsl_response -------------------------------------------------------------------------

TEST_F(BslExchangeTest, ReadBslResponseCollectsTheAnswerToAPacket) {
  start([](sim::Machine& m) { m.mode = sim::kModeBootloader; });
  LogCapture capture;
  // An ASSERT, because without a delivered packet the bootloader has no answer to read and the
  // checks below would mean nothing.
  ASSERT_EQ(send_bsl_command(kPasswordPacket, kPasswordPacketLength), 0);
  // Drops the lines of the send, so that the comparison below covers the read alone.
  capture.clear();

  std::uint8_t core_response[kBslResponseSize];
  // The filler 0xEE and the length 99 are values the read must replace. Any byte it left alone
  // would show up in the comparison with the zero-padded core.
  std::memset(core_response, 0xEE, sizeof core_response);
  std::uint16_t bsl_length = 99;
  // Eight bytes is the whole frame for a two-byte core: acknowledge byte, header 0x80, two length
  // bytes, two core bytes and two CRC bytes.
  EXPECT_EQ(read_bsl_response(8, core_response, bsl_length), 0);
  EXPECT_EQ(bsl_length, 2u);
  Bytes expected_core(kBslResponseSize, 0);
  // The core is 0x3B 0x00; its second byte equals the zero padding, so just the first needs
  // setting.
  expected_core[0] = 0x3B;
  EXPECT_EQ(Bytes(core_response, core_response + kBslResponseSize), expected_core);
  // The length bytes 0x02 0x00 and the CRC bytes 0x60 0xC4 both come low byte first, giving 2 and
  // C460. The last line shows the received and the calculated CRC, which must agree.
  EXPECT_EQ(
      capture.lines(),
      (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgReadBytes, 8, " 0x00 0x80 0x02 0x00 0x3B 0x00 0x60 0xC4")),
                            LOG_TRACE_LINE(test::fill(kMsgBytesRead, 8, 2)),
                            LOG_TRACE_LINE(test::fill(kMsgCoreResponse, " 0x3B 0x00")),
                            LOG_TRACE_LINE(test::fill(kMsgCrcValues, "C460", "C460"))}));
  // Shows that the answer read above belongs to a password the bootloader accepted.
  EXPECT_EQ(machine()->bsl.unlocked, 1u);
}

// One reply frame and everything read_bsl_response must make of it: return code, both output
// parameters and the log.
struct FrameCase {
  const char* name;
  Bytes pending;  // what the bootloader has ready for the read
  // The byte count the caller asks for, covering the whole frame and not just its core. A reply of
  // another size adds a warning but is not refused for that alone.
  std::uint16_t expected_length;
  std::int32_t result;
  // The length field as the read reports it. It stays 0 when the acknowledge byte is an error,
  // even if a full frame follows, but a length refused as too long is still reported.
  std::uint16_t bsl_length;
  Bytes core;                      // start of core_response; the rest must be 0
  std::vector<LogLine> non_trace;  // every line but the TRACE ones
};
// GoogleTest picks this up to show a failing parameter by its name instead of its raw bytes.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class BslFrameTest : public BslExchangeTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BslFrameTest, ReadBslResponseClassifiesFrame) {
  const FrameCase& c = GetParam();
  // The reply is placed directly in the machine, so no command has to be sent first and the read
  // is the only exchange.
  start([&](sim::Machine& m) { bsltest::pending_reply(m, c.pending); });
  LogCapture capture;
  std::uint8_t core_response[kBslResponseSize];
  std::memset(core_response, 0xEE, sizeof core_response);
  std::uint16_t bsl_length = 99;
  EXPECT_EQ(read_bsl_response(c.expected_length, core_response, bsl_length), c.result);
  EXPECT_EQ(bsl_length, c.bsl_length);
  Bytes expected_core = c.core;
  // Pads the expected core with zeros to the full buffer, so a refused frame, whose core is listed
  // as empty, must leave nothing but zeros.
  expected_core.resize(kBslResponseSize, 0);
  EXPECT_EQ(Bytes(core_response, core_response + kBslResponseSize), expected_core);
  EXPECT_EQ(capture.without_trace(), c.non_trace);
  // A transfer that worked is not repeated, however bad its frame: retries are for failed reads
  // only.
  EXPECT_EQ(machine()->counters.exchanges, 1u);
}

Bytes hostile_long_frame() {
  // The length field claims 0xFFFF core bytes, far more than the 264 bytes of the frame. The read
  // must refuse it by its length and copy nothing.
  Bytes frame = {0x00, 0x80, 0xFF, 0xFF};
  frame.resize(264, 0x3B);
  return frame;
}

// Core 0x3B marks a message: code 5 returns 1, while 9 and 10 return 9. First bytes 0x51 to 0x55
// select interface error texts 0 to 4; 0x56 and 0xFF have no text and are reported by value.
// LongerThanExpected has length 3, so its frame needs 1 + 1 + 2 + 3 + 2 = 9 bytes where 8 were
// asked for, and is refused. The opposite is tolerated: an 8-byte message where 11 bytes were
// expected returns 0 with a warning, so callers must look at bsl_length to tell a message from
// data.
INSTANTIATE_TEST_SUITE_P(
    Frames, BslFrameTest,
    ::testing::Values(
        FrameCase{"PasswordError",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x05, 0xC5, 0x94},
                  8,
                  1,
                  2,
                  {0x3B, 0x05},
                  {LOG_ERROR_LINE(test::fill(kMsgCoreMessage, kBslMessageTexts[5]))}},
        FrameCase{"InvalidFw",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x09, 0x49, 0x55},
                  8,
                  9,
                  2,
                  {0x3B, 0x09},
                  {LOG_ERROR_LINE(test::fill(kMsgCoreMessage, kBslMessageTexts[9]))}},
        FrameCase{"IncorrectRxOrder",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x0A, 0x2A, 0x65},
                  8,
                  9,
                  2,
                  {0x3B, 0x0A},
                  {LOG_ERROR_LINE(test::fill(kMsgCoreMessage, kBslMessageTexts[10]))}},
        FrameCase{
            "HeaderIncorrect",
            {0x51},
            8,
            1,
            0,
            {},
            {LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 1, 8)), LOG_ERROR_LINE(kBslInterfaceErrorTexts[0])}},
        FrameCase{"ChecksumIncorrect",
                  {0x52, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4},
                  8,
                  1,
                  0,
                  {},
                  {LOG_ERROR_LINE(kBslInterfaceErrorTexts[1])}},
        FrameCase{
            "PacketSizeZero",
            {0x53},
            8,
            1,
            0,
            {},
            {LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 1, 8)), LOG_ERROR_LINE(kBslInterfaceErrorTexts[2])}},
        FrameCase{
            "PacketSizeExceeds",
            {0x54},
            9,
            1,
            0,
            {},
            {LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 1, 9)), LOG_ERROR_LINE(kBslInterfaceErrorTexts[3])}},
        FrameCase{
            "UnknownError",
            {0x55},
            11,
            1,
            0,
            {},
            {LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 1, 11)), LOG_ERROR_LINE(kBslInterfaceErrorTexts[4])}},
        FrameCase{"Unexpected56",
                  {0x56, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4},
                  8,
                  1,
                  0,
                  {},
                  {LOG_ERROR_LINE(test::fill(kMsgUnexpectedBehaviour, "56"))}},
        FrameCase{"UnexpectedFF",
                  {0xFF, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4},
                  8,
                  1,
                  0,
                  {},
                  {LOG_ERROR_LINE(test::fill(kMsgUnexpectedBehaviour, "FF"))}},
        FrameCase{"EmptyCoreShortRead",
                  {0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF},
                  8,
                  0,
                  0,
                  {},
                  {LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 6, 8))}},
        FrameCase{"LongerThanExpected",
                  {0x00, 0x80, 0x03, 0x00, 0x3B, 0x00, 0x01, 0x02, 0x03},
                  8,
                  1,
                  3,
                  {},
                  {LOG_ERROR_LINE(kMsgInvalidLength)}},
        FrameCase{"HostileLengthField", hostile_long_frame(), 11, 1, 0xFFFF, {}, {LOG_ERROR_LINE(kMsgInvalidLength)}},
        FrameCase{"MessageWhereDataExpected",
                  {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4},
                  11,
                  0,
                  2,
                  {0x3B, 0x00},
                  {LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 8, 11))}},
        // Nothing pending: the read brings no bytes and the zeroed frame fails its header.
        FrameCase{"NothingPending",
                  {},
                  8,
                  1,
                  0,
                  {},
                  {LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 0, 8)),
                   LOG_ERROR_LINE(test::fill(kMsgResponseError, " 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00"))}}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return std::string(p.param.name); });

TEST_F(BslExchangeTest, ReadBslResponseGivesUpAfterFourFailedReads) {
  start([](sim::Machine& m) {
    bsltest::pending_reply(m, {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4});
    // A valid reply is waiting, but all four attempts fail before it can be fetched, so the result
    // comes from the channel and not from the frame.
    m.faults[sim::kFaultIoctlFailure] = fault(1, 4);
  });
  LogCapture capture;
  std::uint8_t core_response[kBslResponseSize];
  std::memset(core_response, 0xEE, sizeof core_response);
  std::uint16_t bsl_length = 99;
  EXPECT_EQ(read_bsl_response(8, core_response, bsl_length), 7);
  // Both outputs are cleared on this path too, so a caller finds no leftovers of an earlier
  // response after a failure.
  EXPECT_EQ(bsl_length, 0u);
  EXPECT_EQ(Bytes(core_response, core_response + kBslResponseSize), Bytes(kBslResponseSize, 0));
  std::vector<LogLine> expected;
  for (int i = 0; i < 4; ++i) {
    // Each failed read leaves four lines. The byte count warning appears as well, because a failed
    // transfer brings 0 of the 8 bytes.
    expected.insert(expected.end(), {LOG_ERROR_LINE(kMsgIoctlFailed), LOG_ERROR_LINE(kMsgReadFailed),
                                     LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 0, 8)),
                                     LOG_WARNING_LINE(test::fill(kMsgReadError, 5))});
  }
  EXPECT_EQ(capture.without_trace(), expected);
  const auto m = machine();
  EXPECT_EQ(m->counters.exchanges, 4u);
  EXPECT_EQ(m->counters.sleep_calls, 4u);  // a zero-length sleep after each failed read
  EXPECT_EQ(m->counters.slept_ms, 0u);
}

TEST_F(BslExchangeTest, ReadBslResponseSucceedsOnTheFourthRead) {
  start([](sim::Machine& m) {
    bsltest::pending_reply(m, {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4});
    // One failure fewer than the limit. The pending reply survives the failed reads, so the fourth
    // attempt still gets the whole frame.
    m.faults[sim::kFaultIoctlFailure] = fault(1, 3);
  });
  LogCapture capture;
  std::uint8_t core_response[kBslResponseSize];
  std::uint16_t bsl_length = 0;
  EXPECT_EQ(read_bsl_response(8, core_response, bsl_length), 0);
  EXPECT_EQ(bsl_length, 2u);
  EXPECT_EQ(capture.messages(el::Level::Warning).size(), 6u);  // count and "Read error 5", three times
  // Picks out the retry warnings from the byte count warnings, which have the same level, to show
  // that each of the three failures was reported with code 5.
  EXPECT_EQ(bsltest::lines_starting(capture, el::Level::Warning, test::prefix_of(kMsgReadError)),
            std::vector<std::string>(3, test::fill(kMsgReadError, 5)));
  EXPECT_EQ(machine()->counters.exchanges, 4u);
}

TEST_F(BslExchangeTest, ReadBslResponseRefusesLengthBeyondReceiveBuffer) {
  start([](sim::Machine& m) { bsltest::pending_reply(m, {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4}); });
  LogCapture capture;
  std::uint8_t core_response[kBslResponseSize];
  std::memset(core_response, 0xEE, sizeof core_response);
  std::uint16_t bsl_length = 99;
  // The length is checked before the channel is used, so the result is 1 and not the channel's 7,
  // and the waiting reply is not touched. The outputs are cleared even so.
  EXPECT_EQ(read_bsl_response(257, core_response, bsl_length), 1);
  EXPECT_EQ(bsl_length, 0u);
  EXPECT_EQ(Bytes(core_response, core_response + kBslResponseSize), Bytes(kBslResponseSize, 0));
  // Compares with the TRACE lines included: the refusal logs its one error and nothing about a
  // read.
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(kMsgInvalidLength)}));
  EXPECT_EQ(machine()->counters.exchanges, 0u);
}

}  // namespace
