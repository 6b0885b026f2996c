// run_update_sequence against the simulated EC: the steps and exchanges of a try, the tries, the
// rejection rules of the vendor byte, and the reset.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bsl/fixed_packets.h"
#include "update/update_sequence.h"
#include "bsl_test_helpers.h"
#include "ec/ec_channel.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"

namespace {

using bsltest::Bytes;
using bsltest::fault;
using test::LogCapture;
using test::LogLine;

const std::string kSample25 = bsltest::read_text_file(SAMPLES_DIR "/ulpmc_fw_2_5.txt");
const std::string kMulti = bsltest::read_text_file(SAMPLES_DIR "/ulpmc_fw_3_1_multi.txt");
// The second section lies outside the flash: a vendor bootloader refuses it with "Invalid FW".
const std::string kRefused = "@8000\n01 02\n@4000\n03\n";

// The last line of an update that failed once the EC's firmware was erased.
const LogLine kNoFirmware = LOG_ERROR_LINE(
    "The EC holds no working firmware now. Keep the tablet powered and run the same command again at once.");
const LogLine kStateUnknown = LOG_ERROR_LINE(
    "The EC did not answer after the reset, so its state is unknown. Keep the tablet powered and run the same command "
    "again.");

const Bytes kResetPacket = {0x80, 0x06, 0x00, 0x10, 0x20, 0x01, 0x00, 0x04, 0xA5, 0x1F, 0x43};
const Bytes kMassErasePacket = {0x80, 0x01, 0x00, 0x15, 0x64, 0xA3};
const Bytes kEraseInfoDPacket = {0x80, 0x04, 0x00, 0x12, 0x00, 0x18, 0x00, 0xD5, 0xF8};

std::string written(const std::uint8_t* bytes, std::uint16_t length) {
  return bsltest::write_line(Bytes(bytes, bytes + length));
}

class UpdateSequenceTest : public test::SimMachineTest {
 protected:
  void start(const std::function<void(sim::Machine&)>& configure = nullptr) {
    create_found_machine(sim::kBoardTessel8, configure);
  }

  // A bootloader with a vendor byte, with the vendor's rejection rule as ulpmc-sim sets it.
  static std::function<void(sim::Machine&)> vendor(std::uint8_t value, std::uint32_t reject_rule = 1) {
    return [=](sim::Machine& m) {
      m.bsl.vendor = value;
      m.bsl.reject_rule = reject_rule;
    };
  }

  std::int32_t update(const std::string& text) {
    ::testing::internal::CaptureStdout();
    const bsltest::ReadImage read(text);
    const std::int32_t result = run_update_sequence(read.image);
    printed = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // How many exchanges a whole run takes on a machine set up this way; the last is the reset.
  std::uint32_t exchanges_of_run(const std::function<void(sim::Machine&)>& configure, const std::string& text) {
    start(configure);
    LogCapture quiet;
    update(text);
    return machine()->counters.exchanges;
  }

  static std::vector<std::string> tries(const LogCapture& capture) {
    return bsltest::lines_starting(capture, el::Level::Trace, "Try ");
  }

  std::string printed;
};

std::vector<std::string> try_lines(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("Try " + std::to_string(i) + " / 5...");
  return out;
}

TEST_F(UpdateSequenceTest, SucceedsInFirstTryWithoutVendorOrInfoD) {
  start();
  LogCapture capture;
  EXPECT_EQ(update(kMulti), 0);

  // After the lines of reading the text into its image, the try is the first thing.
  const auto first_of_update = std::find_if(capture.lines().begin(), capture.lines().end(), [](const LogLine& line) {
    return line.message.rfind("@ Address ", 0) != 0;
  });
  ASSERT_NE(first_of_update, capture.lines().end());
  EXPECT_EQ(*first_of_update, (LOG_TRACE_LINE("Try 1 / 5...")));
  EXPECT_EQ(tries(capture), try_lines(1));
  EXPECT_EQ(
      capture.without_trace(),
      (std::vector<LogLine>{
          LOG_INFO_LINE("Entering BSL Mode"), LOG_INFO_LINE("Sending Rx Password Command"),
          LOG_INFO_LINE("Reading BSL version"), LOG_INFO_LINE("BSL Version (VENDOR.CI.API.PI): 0x00.0x01.0x01.0x01"),
          LOG_INFO_LINE("Mass Erase"), LOG_INFO_LINE("Updating FW"), LOG_INFO_LINE("Applying SW Reset"),
          LOG_INFO_LINE("EC firmware version after update: 0003_0001")}));

  const std::vector<std::string> w = bsltest::writes(capture);
  ASSERT_EQ(w.size(), 4u + 10u + 1u);  // entry, password, version, erase; 5 blocks; reset
  EXPECT_EQ(w[0], "Writing bytes: 0xF0");
  EXPECT_EQ(w[1], written(kPasswordPacket, kPasswordPacketLength));
  EXPECT_EQ(w[2], written(kVersionPacket, kVersionPacketLength));
  EXPECT_EQ(w[3], bsltest::write_line(kMassErasePacket));
  EXPECT_EQ(w.back(), bsltest::write_line(kResetPacket));
  const std::vector<std::string> reads = bsltest::lines_starting(capture, el::Level::Trace, "Read ");
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(reads.begin(), reads.begin() + 3),
            (std::vector<std::string>{"Read 8 bytes in total: 0x00 0x80 0x02 0x00 0x3B 0x00 0x60 0xC4",
                                      "Read B bytes in total: 0x00 0x80 0x05 0x00 0x3A 0x00 0x01 0x01 0x01 0x6C 0x4F",
                                      "Read 8 bytes in total: 0x00 0x80 0x02 0x00 0x3B 0x00 0x60 0xC4"}));
  // The dots of the pass, then the version read that confirms the new firmware runs.
  EXPECT_EQ(printed, ".....\nEC FW VERSION = 0003_0001\nEC FW VERSION STRING = ULPMC FW 3.1 multi\n");

  const auto m = machine();
  EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(kMulti)), "");
  EXPECT_EQ(m->mode, sim::kModeApplication);  // the new firmware runs
  EXPECT_EQ(m->counters.resets, 1u);
  EXPECT_EQ(m->counters.mass_erases, 1u);
  // One try: 1000 ms, 200 ms after the entry byte; then 1000 ms for the EC to start.
  EXPECT_EQ(m->counters.slept_ms, 2200u);
  std::uint16_t words[2] = {};
  char text[sim::kVersionStringLength] = {};
  sim::machine_reported_version(*m, words, text);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_STREQ(text, "ULPMC FW 3.1 multi");
}

TEST_F(UpdateSequenceTest, SetsVendorVersionAndErasesInfoD) {
  start([](sim::Machine& m) {
    vendor(2)(m);
    m.bsl.ci = 0xAB;
    m.bsl.api = 0x0C;
    m.bsl.pi = 0x7F;
  });
  LogCapture capture;
  EXPECT_EQ(update(kSample25), 0);
  EXPECT_EQ(
      capture.without_trace(),
      (std::vector<LogLine>{
          LOG_INFO_LINE("Entering BSL Mode"), LOG_INFO_LINE("Sending Rx Password Command"),
          LOG_INFO_LINE("Reading BSL version"), LOG_INFO_LINE("BSL Version (VENDOR.CI.API.PI): 0x02.0xAB.0x0C.0x7F"),
          LOG_INFO_LINE("Setting vendor version"), LOG_INFO_LINE("Mass Erase"), LOG_INFO_LINE("Erasing Segment INFOD"),
          LOG_INFO_LINE("Updating FW"), LOG_INFO_LINE("Applying SW Reset"),
          LOG_INFO_LINE("EC firmware version after update: 0002_0005")}));
  const std::vector<std::string> w = bsltest::writes(capture);
  ASSERT_GE(w.size(), 7u);
  EXPECT_EQ(w[3], written(kVendorVersionPacket, kVendorVersionPacketLength));
  EXPECT_EQ(w[4], bsltest::write_line(kMassErasePacket));
  EXPECT_EQ(w[5], bsltest::write_line(kEraseInfoDPacket));
  EXPECT_EQ(w.back(), bsltest::write_line(kResetPacket));
  const auto m = machine();
  EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(kSample25)), "");
  EXPECT_EQ(m->bsl.vendor_version, 2u);
  EXPECT_EQ(m->mode, sim::kModeApplication);
}

// Flashing the same image twice needs the INFO D erase: flash bits only go from 1 to 0.
TEST_F(UpdateSequenceTest, SecondUpdateOverInfoDWorks) {
  start();
  {
    LogCapture capture;
    ASSERT_EQ(update(kSample25), 0);
  }
  LogCapture capture;
  EXPECT_EQ(update(kSample25), 0);
  EXPECT_EQ(tries(capture), try_lines(1));
  EXPECT_EQ(bsltest::image_mismatches(*machine(), bsltest::image_of(kSample25)), "");
}

TEST_F(UpdateSequenceTest, PasswordErrorInFirstTryThenSuccess) {
  start([](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = fault(1, 1, 0x05, 0x11); });
  LogCapture capture;
  EXPECT_EQ(update(kMulti), 0);
  EXPECT_EQ(tries(capture), try_lines(2));
  const std::vector<LogLine> lines = capture.without_trace();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + 5),
            (std::vector<LogLine>{LOG_INFO_LINE("Entering BSL Mode"), LOG_INFO_LINE("Sending Rx Password Command"),
                                  LOG_ERROR_LINE("BSL Core Message : BSL Password Error"),
                                  LOG_ERROR_LINE("Error in receiving Response for CMD_RX_PASSWORD BSL Command"),
                                  LOG_INFO_LINE("Entering BSL Mode")}));
  const auto m = machine();
  EXPECT_EQ(m->counters.slept_ms, 2u * 1200u + 1000u);  // two tries, then the EC's start
  EXPECT_EQ(m->counters.bsl_entries, 2u);
  EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(kMulti)), "");
}

TEST_F(UpdateSequenceTest, AbsentChannelEndsEveryTryAtEntry) {
  start([](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = fault(1, 1000); });
  LogCapture capture;
  EXPECT_EQ(update(kMulti), 7);
  EXPECT_EQ(tries(capture), try_lines(5));
  std::vector<LogLine> one_try = {LOG_INFO_LINE("Entering BSL Mode")};
  for (int i = 0; i < 4; ++i) {
    one_try.insert(one_try.end(), {LOG_ERROR_LINE("Could not find ACPI driver"), LOG_ERROR_LINE("write failed"),
                                   LOG_WARNING_LINE("Write error 5")});
  }
  one_try.push_back(LOG_ERROR_LINE("Maximum number of retries for enter_bsl_mode exceeded"));
  one_try.push_back(LOG_ERROR_LINE("Error in Entering BSL Mode"));
  std::vector<LogLine> expected;
  for (int t = 0; t < 5; ++t) expected.insert(expected.end(), one_try.begin(), one_try.end());
  EXPECT_EQ(capture.without_trace(), expected);
  const auto m = machine();
  EXPECT_EQ(m->counters.exchanges, 20u);
  EXPECT_EQ(m->counters.slept_ms, 5000u);  // 1000 ms per try, no entry delay
  EXPECT_EQ(printed, "");
}

TEST_F(UpdateSequenceTest, Vendor2RejectionEndsAtOnceWithoutReset) {
  start(vendor(2));
  LogCapture capture;
  EXPECT_EQ(update(kRefused), 9);
  EXPECT_EQ(tries(capture), try_lines(1));
  const std::vector<LogLine> lines = capture.without_trace();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<LogLine>(lines.end() - 4, lines.end()),
            (std::vector<LogLine>{LOG_ERROR_LINE("BSL Core Message : Invalid FW"),
                                  LOG_ERROR_LINE("Error in receiving Response for CMD_RX_DATA_BLOCK BSL Command"),
                                  LOG_INFO_LINE("Firmware not updated (new firmware was rejected)"), kNoFirmware}));
  EXPECT_FALSE(capture.contains(el::Level::Info, "Applying SW Reset"));
  EXPECT_EQ(machine()->counters.resets, 0u);
}

// The immediate end belongs to a rejection during programming only: a 9 from another step ends
// the try, even when the vendor byte 2 is known from that try.
TEST_F(UpdateSequenceTest, Vendor2RejectionOutsideProgrammingEndsOnlyTheTry) {
  start([](sim::Machine& m) {
    vendor(2)(m);
    m.faults[sim::kFaultMessageCode] = fault(1, 1, 0x09, 0x15);  // mass erase answered "Invalid FW"
  });
  LogCapture capture;
  EXPECT_EQ(update(kMulti), 0);
  EXPECT_EQ(tries(capture), try_lines(2));
  EXPECT_TRUE(capture.contains(el::Level::Error, "Error in receiving Response for CMD_MASS_ERASE BSL Command"));
  EXPECT_FALSE(capture.contains(el::Level::Info, "Firmware not updated (new firmware was rejected)"));
  EXPECT_EQ(bsltest::image_mismatches(*machine(), bsltest::image_of(kMulti)), "");
}

TEST_F(UpdateSequenceTest, Vendor1RejectionInAllTriesThenReset) {
  start(vendor(1));
  LogCapture capture;
  EXPECT_EQ(update(kRefused), 9);
  EXPECT_EQ(tries(capture), try_lines(5));
  const std::vector<LogLine> lines = capture.without_trace();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<LogLine>(lines.end() - 4, lines.end()),
            (std::vector<LogLine>{LOG_ERROR_LINE("Error in receiving Response for CMD_RX_DATA_BLOCK BSL Command"),
                                  LOG_INFO_LINE("Firmware not updated (new firmware was rejected)"),
                                  LOG_INFO_LINE("Applying SW Reset"), kNoFirmware}));
  EXPECT_EQ(bsltest::writes(capture).back(), bsltest::write_line(kResetPacket));
  const auto m = machine();
  EXPECT_EQ(m->counters.resets, 1u);
  EXPECT_EQ(m->counters.bsl_entries, 5u);
  EXPECT_EQ(m->counters.slept_ms, 5u * 1200u);
}

TEST_F(UpdateSequenceTest, Vendor0RejectionInAllTriesWithoutReset) {
  start(vendor(0, 1));
  LogCapture capture;
  EXPECT_EQ(update(kRefused), 9);
  EXPECT_EQ(tries(capture), try_lines(5));
  const std::vector<LogLine> lines = capture.without_trace();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<LogLine>(lines.end() - 2, lines.end()),
            (std::vector<LogLine>{LOG_INFO_LINE("Firmware not updated (new firmware was rejected)"), kNoFirmware}));
  EXPECT_FALSE(capture.contains(el::Level::Info, "Applying SW Reset"));
  EXPECT_EQ(machine()->counters.resets, 0u);
}

// Only the fifth try counts: four rejections, then a dead channel, give 7 and no rejection line.
TEST_F(UpdateSequenceTest, OnlyTheFifthTryCounts) {
  start([](sim::Machine& m) {
    m.faults[sim::kFaultMessageCode] = fault(1, 4, 0x09, 0x11);  // password answered "Invalid FW"
    m.faults[sim::kFaultInterfaceAbsent] = fault(13, 4);         // entry, password, read: 3 per try
  });
  LogCapture capture;
  EXPECT_EQ(update(kMulti), 7);
  EXPECT_EQ(tries(capture), try_lines(5));
  EXPECT_EQ(capture.messages(el::Level::Error).back(), "Error in Entering BSL Mode");
  EXPECT_FALSE(capture.contains(el::Level::Info, "Firmware not updated (new firmware was rejected)"));
}

// A 9 before any version was read leaves bsl_vendor 0: no reset even on a vendor bootloader.
TEST_F(UpdateSequenceTest, RejectionBeforeVersionReadGivesNoReset) {
  start([](sim::Machine& m) {
    vendor(1)(m);
    m.faults[sim::kFaultMessageCode] = fault(1, 5, 0x09, 0x11);
  });
  LogCapture capture;
  EXPECT_EQ(update(kMulti), 9);
  EXPECT_EQ(tries(capture), try_lines(5));
  EXPECT_EQ(capture.without_trace().back(), (LOG_INFO_LINE("Firmware not updated (new firmware was rejected)")));
  EXPECT_FALSE(capture.contains(el::Level::Info, "Applying SW Reset"));
  EXPECT_FALSE(capture.contains(el::Level::Info, "Reading BSL version"));
}

// A reset whose send reports a failure is still followed by the version read: the packet may have
// gone out (a failed close after it), and when it did not, the EC is still in its bootloader and
// the reset goes once more.
TEST_F(UpdateSequenceTest, ResetWhoseSendFailedIsFollowedByTheRead) {
  const std::uint32_t reset_exchange = exchanges_of_run(nullptr, kMulti) - 2u;
  struct Case {
    const char* name;
    sim::FaultKind fault;
    std::uint32_t times;
    std::uint32_t resets;  // reset packets the EC acted on
    std::uint32_t reset_writes;
  };
  const Case cases[] = {
      {"packet never went out", sim::kFaultInterfaceAbsent, 4, 1, 5},
      {"packet went out, the close failed", sim::kFaultCloseFailure, 4, 1, 4},
  };
  for (const Case& c : cases) {
    start([&](sim::Machine& m) { m.faults[c.fault] = fault(reset_exchange, c.times); });
    LogCapture capture;
    EXPECT_EQ(update(kMulti), 0) << c.name;
    EXPECT_EQ(tries(capture), try_lines(1)) << c.name;
    EXPECT_TRUE(capture.contains(el::Level::Error, "Error in applying SW BOR Reset")) << c.name;
    EXPECT_EQ(capture.without_trace().back(), LOG_INFO_LINE("EC firmware version after update: 0003_0001")) << c.name;
    const std::vector<std::string> w = bsltest::writes(capture);
    EXPECT_EQ(static_cast<std::uint32_t>(std::count(w.begin(), w.end(), bsltest::write_line(kResetPacket))),
              c.reset_writes)
        << c.name;
    const auto m = machine();
    EXPECT_EQ(m->counters.resets, c.resets) << c.name;
    EXPECT_EQ(m->mode, sim::kModeApplication) << c.name;
    EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(kMulti)), "") << c.name;
  }
}

// Replies cut on the way, to a length neither the application nor the bootloader gives or to one
// byte that is not the bootloader's NAK, say nothing about the EC: they are never printed as a
// version, they are read again, and the application's next answer counts.
TEST_F(UpdateSequenceTest, CutVersionReplyAfterTheResetIsReadAgain) {
  const std::uint32_t first_read = exchanges_of_run(nullptr, kMulti) - 1u;
  struct Case {
    std::uint32_t exchange;  // the version register, or the version string after it
    std::uint32_t times;     // exchanges cut from there on
    std::uint32_t length;
    const char* warning;
  };
  const Case cases[] = {
      {first_read, 1, 2, "EC version replies of 2 and 32 bytes are neither the application's nor the bootloader's"},
      {first_read, 1, 3, "EC version replies of 3 and 32 bytes are neither the application's nor the bootloader's"},
      {first_read + 1u, 1, 31,
       "EC version replies of 4 and 31 bytes are neither the application's nor the bootloader's"},
      {first_read + 1u, 1, 2, "EC version replies of 4 and 2 bytes are neither the application's nor the bootloader's"},
      {first_read, 1, 1, "EC version replies of 1 and 32 bytes are neither the application's nor the bootloader's"},
      {first_read, 1, 0, "EC version replies of 0 and 32 bytes are neither the application's nor the bootloader's"},
      {first_read + 1u, 1, 1, "EC version replies of 4 and 1 bytes are neither the application's nor the bootloader's"},
      // Both cut to their first byte: one byte each, as the bootloader's NAK, but not 0x51.
      {first_read, 2, 1,
       "EC version replies of 1 and 1 bytes are neither the application's nor the bootloader's: 0x03 and 0x55, "
       "where the bootloader sends 0x51"},
      {first_read, 2, 0, "EC version replies of 0 and 0 bytes are neither the application's nor the bootloader's"},
  };
  for (const Case& c : cases) {
    start([&](sim::Machine& m) { m.faults[sim::kFaultShortReply] = fault(c.exchange, c.times, c.length); });
    LogCapture capture;
    EXPECT_EQ(update(kMulti), 0) << c.warning;
    const std::vector<LogLine> lines = capture.without_trace();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<LogLine>(lines.end() - 3, lines.end()),
              (std::vector<LogLine>{LOG_WARNING_LINE(c.warning),
                                    LOG_WARNING_LINE("Version read after the reset failed, trying again"),
                                    LOG_INFO_LINE("EC firmware version after update: 0003_0001")}));
    EXPECT_EQ(machine()->counters.resets, 1u);
    // Only the application's whole answer is printed, after the row of dots.
    EXPECT_EQ(printed.substr(printed.find('\n') + 1),
              "EC FW VERSION = 0003_0001\nEC FW VERSION STRING = ULPMC FW 3.1 multi\n")
        << c.warning;
  }
}

// The verdict after the reset is what the reads after the last reset sent tell: the application's
// answer is success; the bootloader's NAK, that the EC did not start (1); nothing known (failed
// reads, cut replies), that its state is unknown (7), whatever the reads after the first reset saw.
// A run never ends with 1 while the new firmware runs.
TEST_F(UpdateSequenceTest, VerdictComesFromTheReadsAfterTheLastReset) {
  const std::uint32_t blocks = bsltest::blocks_of(kMulti);
  const std::uint32_t reset = exchanges_of_run(nullptr, kMulti) - 2u;  // the first reset packet
  // After the first reset: four attempts of two reads each when every reply comes cut, then the
  // second reset.
  const auto first_reset_lost = [blocks](sim::Machine& m) {
    m.faults[sim::kFaultWriteDropped] = fault(blocks + 1u, 1, 0, 0x10);
  };
  struct Plan {
    const char* name;
    std::function<void(sim::Machine&)> faults;
    std::int32_t result;
    std::uint32_t mode;
    LogLine last;
    const char* printed;  // after the row of dots: nothing but whole answers
  };
  const std::string nak = "EC FW VERSION = 0081_0000\nEC FW VERSION STRING = Q\n";
  const std::string application = "EC FW VERSION = 0003_0001\nEC FW VERSION STRING = ULPMC FW 3.1 multi\n";
  const Plan plans[] = {
      {"every reply after the reset cut to its first byte",
       [&](sim::Machine& m) { m.faults[sim::kFaultShortReply] = fault(reset + 1u, 1000, 1); }, 7, sim::kModeApplication,
       kStateUnknown, ""},
      {"every reply after the reset cut to nothing",
       [&](sim::Machine& m) { m.faults[sim::kFaultShortReply] = fault(reset + 1u, 1000, 0); }, 7, sim::kModeApplication,
       kStateUnknown, ""},
      {"the first reset lost (the bootloader answers), every read after the second failing",
       [&](sim::Machine& m) {
         first_reset_lost(m);
         m.faults[sim::kFaultIoctlFailure] = fault(reset + 4u, 1000);  // two reads, the second reset
       },
       7, sim::kModeApplication, kStateUnknown, nak.c_str()},
      {"the replies after the first reset cut, whole after the second",
       [&](sim::Machine& m) { m.faults[sim::kFaultShortReply] = fault(reset + 1u, 8, 1); }, 0, sim::kModeApplication,
       LOG_INFO_LINE("EC firmware version after update: 0003_0001"), application.c_str()},
      {"the first reset lost, its reads failing; the second lost too: the bootloader answers",
       [&](sim::Machine& m) {
         m.faults[sim::kFaultWriteDropped] = fault(blocks + 1u, 2, 0, 0x10);
         m.faults[sim::kFaultIoctlFailure] = fault(reset + 1u, 4);
       },
       1, sim::kModeBootloader, kNoFirmware, nak.c_str()},
  };
  for (const Plan& plan : plans) {
    start(plan.faults);
    LogCapture capture;
    printed.clear();
    EXPECT_EQ(update(kMulti), plan.result) << plan.name;
    EXPECT_EQ(tries(capture), try_lines(1)) << plan.name;
    const auto m = machine();
    EXPECT_EQ(m->mode, plan.mode) << plan.name;
    EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(kMulti)), "") << plan.name;
    const std::vector<LogLine> lines = capture.without_trace();
    ASSERT_FALSE(lines.empty()) << plan.name;
    EXPECT_EQ(lines.back(), plan.last) << plan.name;
    EXPECT_EQ(capture.contains(el::Level::Error, "The EC did not start the new firmware"), plan.result == 1)
        << plan.name;
    const std::vector<std::string> w = bsltest::writes(capture);
    EXPECT_EQ(std::count(w.begin(), w.end(), bsltest::write_line(kResetPacket)), 2) << plan.name;
    EXPECT_EQ(printed.substr(printed.find('\n') + 1), plan.printed) << plan.name;
  }
}

// A failure once the mass erase has gone out ends with what it means for the tablet; one before it
// leaves the EC's firmware as it was, and says nothing of the kind.
TEST_F(UpdateSequenceTest, FailureAfterTheEraseSaysTheEcHoldsNoFirmware) {
  struct Case {
    const char* name;
    std::function<void(sim::Machine&)> configure;
    std::int32_t result;
    bool erased;
  };
  const Case cases[] = {
      {"every entry fails", [](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = fault(1, 1000); }, 7, false},
      {"password refused in every try",
       [](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = fault(1, 5, 0x05, 0x11); }, 1, false},
      {"mass erase refused in every try",
       [](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = fault(1, 5, 0x02, 0x15); }, 1, true},
      {"a block never verifies", [](sim::Machine& m) { m.faults[sim::kFaultFlashBitFlip] = fault(1, 1000, 3); }, 1,
       true},
      {"channel dies while programming", [](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = fault(12, 1000); },
       7, true},
  };
  for (const Case& c : cases) {
    start(c.configure);
    LogCapture capture;
    EXPECT_EQ(update(kMulti), c.result) << c.name;
    const std::vector<LogLine> lines = capture.without_trace();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back() == kNoFirmware, c.erased) << c.name;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoFirmware), c.erased ? 1 : 0) << c.name;
  }
}

// The reset packet arrives but the EC does not act on it (the data block is acknowledged and
// dropped): only the version read after it can tell.
TEST_F(UpdateSequenceTest, LostResetIsSentAgainOnce) {
  const std::uint32_t blocks = bsltest::blocks_of(kMulti);
  struct Case {
    std::uint32_t lost_resets;
    std::int32_t result;
    std::uint32_t resets;
    std::vector<LogLine> end;
  };
  const Case cases[] = {
      {1,
       0,
       1,
       {LOG_INFO_LINE("Applying SW Reset"), LOG_WARNING_LINE("EC did not start after the reset, sending it again"),
        LOG_INFO_LINE("EC firmware version after update: 0003_0001")}},
      {1000,
       1,
       0,
       {LOG_INFO_LINE("Applying SW Reset"), LOG_WARNING_LINE("EC did not start after the reset, sending it again"),
        LOG_ERROR_LINE("The EC did not start the new firmware"), kNoFirmware}},
  };
  for (const Case& c : cases) {
    start([&](sim::Machine& m) { m.faults[sim::kFaultWriteDropped] = fault(blocks + 1u, c.lost_resets, 0, 0x10); });
    LogCapture capture;
    printed.clear();
    EXPECT_EQ(update(kMulti), c.result) << c.lost_resets;
    EXPECT_EQ(tries(capture), try_lines(1)) << "a lost reset is no reason to flash again";
    const std::vector<LogLine> lines = capture.without_trace();
    ASSERT_GE(lines.size(), c.end.size());
    EXPECT_EQ(std::vector<LogLine>(lines.end() - static_cast<long>(c.end.size()), lines.end()), c.end);
    const std::vector<std::string> w = bsltest::writes(capture);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 1], bsltest::write_line(kResetPacket));
    EXPECT_EQ(w[w.size() - 2], bsltest::write_line(kResetPacket));
    const auto m = machine();
    EXPECT_EQ(m->counters.resets, c.resets);
    EXPECT_EQ(m->mode, c.result == 0 ? sim::kModeApplication : sim::kModeBootloader);
    // Before each version read the EC is given a second to start.
    EXPECT_EQ(m->counters.slept_ms, 1200u + 2u * 1000u);
    // The bootloader's answer to the first read is its NAK byte; the application's is the version.
    EXPECT_EQ(printed.substr(printed.find('\n') + 1, 25), "EC FW VERSION = 0081_0000");
  }
}

// The version read after the reset meets a dead channel: the read is made again, as every other
// read of the EC is, and only when every attempt fails is the reset sent again. When no read gets
// through after either reset, the EC's state is unknown: the run says so, and not that it failed
// to start.
TEST_F(UpdateSequenceTest, ChannelFaultOnTheReadAfterTheResetIsReadAgain) {
  const std::uint32_t first_read = exchanges_of_run(nullptr, kMulti) - 1u;  // the version register
  struct Case {
    std::uint32_t failing_exchanges;
    std::int32_t result;
    std::uint32_t reset_writes;  // attempts to write the reset packet
    std::uint32_t read_retries;
  };
  const Case cases[] = {
      {1, 0, 1, 1},     // one failed read: read again, the application answers
      {3, 0, 1, 3},     // three: still within the attempts
      {4, 0, 2, 3},     // four: the attempts run out, the reset goes again, then the EC answers
      {1000, 7, 5, 6},  // the channel stays dead: the second reset fails too, and is read after
  };
  for (const Case& c : cases) {
    start([&](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = fault(first_read, c.failing_exchanges); });
    LogCapture capture;
    EXPECT_EQ(update(kMulti), c.result) << c.failing_exchanges;
    EXPECT_EQ(tries(capture), try_lines(1)) << c.failing_exchanges;
    EXPECT_EQ(bsltest::lines_starting(capture, el::Level::Warning, "Version read after the reset failed").size(),
              c.read_retries)
        << c.failing_exchanges;
    const std::vector<std::string> w = bsltest::writes(capture);
    EXPECT_EQ(static_cast<std::uint32_t>(std::count(w.begin(), w.end(), bsltest::write_line(kResetPacket))),
              c.reset_writes)
        << c.failing_exchanges;
    EXPECT_FALSE(capture.contains(el::Level::Error, "The EC did not start the new firmware"));
    EXPECT_EQ(capture.contains(el::Level::Warning, "EC did not answer after the reset, sending it again"),
              c.failing_exchanges >= 4u)
        << c.failing_exchanges;
    const std::vector<LogLine> lines = capture.without_trace();
    EXPECT_EQ(lines.back(),
              c.result == 0 ? LOG_INFO_LINE("EC firmware version after update: 0003_0001") : kStateUnknown)
        << c.failing_exchanges;
    EXPECT_EQ(bsltest::image_mismatches(*machine(), bsltest::image_of(kMulti)), "");
  }
}

// A bootloader that answers the version request with a message has given no version: the try
// fails there, and the next one reads it again before the vendor command is chosen.
TEST_F(UpdateSequenceTest, MessageInPlaceOfTheVersionFailsTheTry) {
  start([](sim::Machine& m) {
    vendor(2)(m);
    m.faults[sim::kFaultMessageCode] = fault(1, 1, 0x00, 0x19);
  });
  LogCapture capture;
  EXPECT_EQ(update(kSample25), 0);
  EXPECT_EQ(tries(capture), try_lines(2));
  const std::vector<LogLine> lines = capture.without_trace();
  ASSERT_GE(lines.size(), 6u);
  const std::vector<LogLine> first_try(lines.begin(), lines.begin() + 6);
  EXPECT_EQ(first_try,
            (std::vector<LogLine>{LOG_INFO_LINE("Entering BSL Mode"), LOG_INFO_LINE("Sending Rx Password Command"),
                                  LOG_INFO_LINE("Reading BSL version"),
                                  LOG_WARNING_LINE("bytes_returned = 8 not equal to expected length 11"),
                                  LOG_ERROR_LINE("Error in receiving Response for CMD_TX_BSL_VERSION BSL Command"),
                                  LOG_INFO_LINE("Entering BSL Mode")}));
  EXPECT_EQ(bsltest::lines_starting(capture, el::Level::Info, "BSL Version"),
            std::vector<std::string>{"BSL Version (VENDOR.CI.API.PI): 0x02.0x01.0x01.0x01"});
  EXPECT_EQ(bsltest::lines_starting(capture, el::Level::Info, "Setting vendor version").size(), 1u);
  EXPECT_EQ(machine()->bsl.vendor_version, 2u);
}

TEST_F(UpdateSequenceTest, FailedResetAfterVendor1RejectionAsksToRemoveBattery) {
  const std::uint32_t reset_exchange = exchanges_of_run(vendor(1), kRefused);
  start([&](sim::Machine& m) {
    vendor(1)(m);
    m.faults[sim::kFaultInterfaceAbsent] = fault(reset_exchange, 4);
  });
  LogCapture capture;
  EXPECT_EQ(update(kRefused), 9);
  const std::vector<LogLine> lines = capture.without_trace();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(
      std::vector<LogLine>(lines.end() - 4, lines.end()),
      (std::vector<LogLine>{LOG_ERROR_LINE("Maximum number of retries for send_bsl_command exceeded"),
                            LOG_ERROR_LINE("Error in sending CMD_RX_DATA_BLOCK Reset BSL Command"),
                            LOG_ERROR_LINE("Failed to reset ULPMC. Please remove battery for 5 s and then re-attach."),
                            kNoFirmware}));
  EXPECT_EQ(machine()->counters.resets, 0u);
}

}  // namespace
