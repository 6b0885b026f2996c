// program_firmware against the simulated bootloader: blocks written and verified, and every way a
// block can fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bsl_test_helpers.h"
#include "bsl/bsl_crc16.h"
#include "ec/ec_channel.h"
#include "update/programming_pass.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"

namespace {

using bsltest::fault;
using test::LogCapture;
using test::LogLine;

class ProgramFirmwareTest : public test::SimMachineTest {
 protected:
  // An unlocked bootloader over erased main flash, as after the password and the mass erase.
  void start(const std::function<void(sim::Machine&)>& configure = nullptr) {
    create_found_machine(sim::kBoardTessel8, [&](sim::Machine& m) {
      bsltest::ready_to_program(m);
      if (configure) configure(m);
    });
  }

  // Runs the pass over `text` and keeps what it printed.
  std::int32_t program(const std::string& text) {
    ::testing::internal::CaptureStdout();
    const bsltest::ReadImage read(text);
    EXPECT_EQ(read.result, 0) << text;
    const std::int32_t result = program_firmware(read.image);
    printed = ::testing::internal::GetCapturedStdout();
    return result;
  }

  std::string printed;
};

const std::string kMulti = bsltest::read_text_file(SAMPLES_DIR "/ulpmc_fw_3_1_multi.txt");

TEST_F(ProgramFirmwareTest, WritesAndVerifiesEveryBlockOfASample) {
  ASSERT_FALSE(kMulti.empty());
  start();
  LogCapture capture;
  EXPECT_EQ(program(kMulti), 0);
  EXPECT_EQ(printed, ".....\n");  // one dot per block, one attempt each
  // The section at 0x9000 fills its second block: the block of none after it is not sent.
  EXPECT_EQ(
      bsltest::lines_starting(capture, el::Level::Trace, "AddressToSend"),
      (std::vector<std::string>{"AddressToSend : 0x8000 Length : 0x00b8", "AddressToSend : 0x9000 Length : 0x00f0",
                                "AddressToSend : 0x90f0 Length : 0x00f0", "AddressToSend : 0xc000 Length : 0x0064",
                                "AddressToSend : 0xff80 Length : 0x0080"}));
  EXPECT_TRUE(capture.without_trace().empty());
  const auto m = machine();
  EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(kMulti)), "");
  EXPECT_EQ(m->counters.blocks_written, 5u);
  EXPECT_EQ(m->counters.bsl_packets, 10u);  // a data packet and a CRC check per block
  EXPECT_EQ(m->counters.sleep_calls, 10u);  // a zero-length sleep before every response
  EXPECT_EQ(m->counters.slept_ms, 0u);
}

TEST_F(ProgramFirmwareTest, ExchangesOfOneBlockInOrder) {
  start();
  LogCapture capture;
  EXPECT_EQ(program("@8000\n01 02 03\n"), 0);
  // 01 02 03 has the CRC 0xADAD over the three bytes.
  EXPECT_EQ(bsltest::writes(capture),
            (std::vector<std::string>{
                bsltest::write_line({0x80, 0x07, 0x00, 0x10, 0x00, 0x80, 0x00, 0x01, 0x02, 0x03, 0x54, 0x85}),
                bsltest::write_line({0x80, 0x06, 0x00, 0x16, 0x00, 0x80, 0x00, 0x03, 0x00, 0x1E, 0x11})}));
  EXPECT_TRUE(capture.contains(el::Level::Trace, "CRCValue : 0xadad Received CRC : 0xadad"));
  EXPECT_EQ(printed, ".\n");
}

TEST_F(ProgramFirmwareTest, EmptyTextSendsNothing) {
  start();
  LogCapture capture;
  EXPECT_EQ(program(""), 0);
  EXPECT_EQ(printed, "\n");
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(machine()->counters.exchanges, 0u);
}

TEST_F(ProgramFirmwareTest, DataStageRetriesAfterBootloaderErrors) {
  // "Flash Write Check Failed" for the first two data packets, then the block goes through.
  start([](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = fault(1, 2, 0x01, 0x10); });
  LogCapture capture;
  EXPECT_EQ(program("@8000\n01 02 03\n"), 0);
  EXPECT_EQ(printed, "...\n");
  const std::vector<LogLine> failed = {LOG_ERROR_LINE("BSL Core Message : Flash Write Check Failed"),
                                       LOG_ERROR_LINE("Error in receiving Response for CMD_RX_DATA_BLOCK BSL Command")};
  std::vector<LogLine> expected = failed;
  expected.insert(expected.end(), failed.begin(), failed.end());
  EXPECT_EQ(capture.without_trace(), expected);
  EXPECT_EQ(bsltest::image_mismatches(*machine(), bsltest::image_of("@8000\n01 02 03\n")), "");
}

TEST_F(ProgramFirmwareTest, RefusedFirmwareEndsAtOnce) {
  start([](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = fault(1, 1, 0x09, 0x10); });
  LogCapture capture;
  EXPECT_EQ(program(kMulti), 9);
  EXPECT_EQ(printed, ".\n");
  EXPECT_EQ(capture.without_trace(),
            (std::vector<LogLine>{LOG_ERROR_LINE("BSL Core Message : Invalid FW"),
                                  LOG_ERROR_LINE("Error in receiving Response for CMD_RX_DATA_BLOCK BSL Command")}));
  EXPECT_EQ(machine()->counters.bsl_packets, 1u);
}

// A vendor bootloader refuses a block outside its flash; the pass reports it as 9.
TEST_F(ProgramFirmwareTest, VendorRuleRefusesBlockOutsideFlash) {
  start([](sim::Machine& m) {
    m.bsl.vendor = 2;
    m.bsl.reject_rule = 1;
  });
  LogCapture capture;
  EXPECT_EQ(program("@8000\n01 02\n@4000\n03 04\n@9000\n05\n"), 9);
  EXPECT_EQ(printed, "..\n");
  EXPECT_TRUE(capture.contains(el::Level::Error, "BSL Core Message : Invalid FW"));
  EXPECT_EQ(machine()->memory[0x9000], 0xFFu);  // nothing after the refused block
}

TEST_F(ProgramFirmwareTest, ChecksumMismatchFailsTheBlockWithoutRetry) {
  // One bit of the first block flips in flash after the write was acknowledged.
  start([](sim::Machine& m) { m.faults[sim::kFaultFlashBitFlip] = fault(1, 1, 3); });
  LogCapture capture;
  EXPECT_EQ(program(kMulti), 1);
  EXPECT_EQ(printed, ".\n");
  EXPECT_EQ(capture.without_trace(), (std::vector<LogLine>{LOG_WARNING_LINE("Error in Checksum Value")}));
  const auto m = machine();
  EXPECT_EQ(m->counters.bsl_packets, 2u);  // no second attempt, no further block
}

TEST_F(ProgramFirmwareTest, ChecksumMismatchOnLastBlockGivesOne) {
  start([](sim::Machine& m) { m.faults[sim::kFaultWriteDropped] = fault(1, 1); });
  LogCapture capture;
  EXPECT_EQ(program("@8000\n01 02 03"), 1);
  EXPECT_TRUE(capture.contains(el::Level::Warning, "Error in Checksum Value"));
}

TEST_F(ProgramFirmwareTest, FailedCrcCheckResponseFailsTheBlock) {
  start([](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = fault(1, 1, 0x04, 0x16); });
  LogCapture capture;
  EXPECT_EQ(program(kMulti), 1);
  EXPECT_EQ(printed, ".\n");
  EXPECT_EQ(capture.without_trace(),
            (std::vector<LogLine>{LOG_WARNING_LINE("bytes_returned = 8 not equal to expected length 9"),
                                  LOG_ERROR_LINE("BSL Core Message : BSL Locked"),
                                  LOG_ERROR_LINE("Error in receiving Response for CMD_CRC_CHECK BSL Command")}));
}

// A message where the CRC should be is no CRC, even "success": read as one it would be 0x0000,
// and a block whose bytes have that CRC would pass unverified. Two bytes with CRC 0x0000 show it.
TEST_F(ProgramFirmwareTest, MessageInPlaceOfTheCrcFailsTheBlock) {
  std::string block;
  for (unsigned value = 0; value <= 0xFFFFu && block.empty(); ++value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    char pair[8];
    std::snprintf(pair, sizeof pair, "%02X %02X", static_cast<unsigned>(bytes[0]), static_cast<unsigned>(bytes[1]));
    if (bsl_crc16(bytes, 2u) == 0u) block = pair;
  }
  ASSERT_FALSE(block.empty());
  const std::string text = "@8000\n" + block + "\n";
  for (const std::uint32_t code : {0x00u, 0x01u}) {
    start([&](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = fault(1, 1, code, 0x16); });
    LogCapture capture;
    EXPECT_EQ(program(text), 1) << code;
    EXPECT_EQ(printed, ".\n");
    EXPECT_EQ(capture.messages(el::Level::Error).back(), "Error in receiving Response for CMD_CRC_CHECK BSL Command")
        << code;
    EXPECT_FALSE(capture.contains(el::Level::Trace, "CRCValue : 0x00 Received CRC : 0x00")) << code;
  }
}

// Four failed writes per attempt, five attempts, on the second of several blocks.
TEST_F(ProgramFirmwareTest, SendFailingOnAMiddleBlockGivesOneAfterFiveAttempts) {
  start([](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = fault(5, 20); });
  LogCapture capture;
  EXPECT_EQ(program(kMulti), 1);
  EXPECT_EQ(printed, "......\n");  // one for the first block, five for the second
  EXPECT_EQ(capture.messages(el::Level::Error).size(), 5u * (4u * 2u + 2u));
  EXPECT_EQ(bsltest::lines_starting(capture, el::Level::Error, "Error in sending"),
            std::vector<std::string>(5, "Error in sending CMD_RX_DATA_BLOCK BSL Command"));
  EXPECT_EQ(machine()->counters.bsl_packets, 2u);
}

// The same on the only block: the walk reached the end, so the step's own result comes back.
TEST_F(ProgramFirmwareTest, SendFailingOnTheLastBlockGivesTheStepsResult) {
  start([](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = fault(1, 20); });
  LogCapture capture;
  EXPECT_EQ(program("@8000\n01 02 03\n"), 7);
  EXPECT_EQ(printed, ".....\n");
}

// A block of no bytes writes nothing and is not sent: an address line with no bytes after it (here
// at the text's end, between two sections, or before the end marker), or the end of a section
// that filled its last block. Sent, it would count for the bootloader's rules all the same: one in
// information segment A is refused as locked, one below a block already written as out of order.
TEST_F(ProgramFirmwareTest, BlocksOfNoBytesAreNotSent) {
  struct Case {
    const char* name;
    std::string text;
    std::uint8_t vendor;  // with the vendor's rules when not 0
    std::vector<std::string> sent;
  };
  std::string full_section = "@9000\n";
  for (int i = 0; i < 240; ++i) full_section += "5A ";
  const Case cases[] = {
      {"address line ending the text", "@8000\n01\n@9000", 0, {"AddressToSend : 0x8000 Length : 0x0001"}},
      {"in information segment A",
       "@8000\n01\n@1990\n@FFFE\n00 80\nq\n",
       0,
       {"AddressToSend : 0x8000 Length : 0x0001", "AddressToSend : 0xfffe Length : 0x0002"}},
      {"below a block already written",
       "@8000\n01 02\n@9000\n03\n@8100\n@FFFE\n00 80\nq\n",
       1,
       {"AddressToSend : 0x8000 Length : 0x0002", "AddressToSend : 0x9000 Length : 0x0001",
        "AddressToSend : 0xfffe Length : 0x0002"}},
      {"after a full block, before the end marker",
       "@8000\n01\n" + full_section + "\nq\n",
       2,
       {"AddressToSend : 0x8000 Length : 0x0001", "AddressToSend : 0x9000 Length : 0x00f0"}},
  };
  for (const Case& c : cases) {
    start([&](sim::Machine& m) {
      m.bsl.vendor = c.vendor;
      m.bsl.reject_rule = c.vendor != 0 ? 1u : 0u;
    });
    LogCapture capture;
    EXPECT_EQ(program(c.text), 0) << c.name;
    EXPECT_EQ(printed, std::string(c.sent.size(), '.') + "\n") << c.name;
    EXPECT_EQ(bsltest::lines_starting(capture, el::Level::Trace, "AddressToSend"), c.sent) << c.name;
    EXPECT_TRUE(capture.without_trace().empty()) << c.name;
    const auto m = machine();
    EXPECT_EQ(m->counters.bsl_packets, 2u * c.sent.size()) << c.name;
    EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(c.text)), "") << c.name;
  }
}

}  // namespace
