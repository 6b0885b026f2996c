/*
 * Checks what the EC version and status register reads return, print and log when run against a
 * simulated machine. Each test sets the simulated registers or faults in a callback given to
 * create_found_machine, then makes its reads and compares the results. A version read takes two
 * exchanges, first the two words and then the string, so the exchange number at which a fault
 * starts decides which half breaks. The accessory, charging and charge reads take one exchange
 * each and decode one 16-bit register. Standard output and log lines are captured separately,
 * because the version lines are printed while failures are logged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ec/ec_channel.h"
#include "ec/status_registers.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;

class StatusRegistersTest : public test::SimMachineTest {};

struct VersionCase {
  const char* name;
  std::uint16_t word_1;
  std::uint16_t word_2;
  std::string text;  // up to 32 bytes; no zero byte when 32 long
  std::string expected_output;
};
// GoogleTest finds this overload through the namespace of VersionCase, so it has to stay beside
// the type. Without it a failing case would be shown as a dump of the struct's bytes instead of
// its name.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class FwVersionTest : public StatusRegistersTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FwVersionTest, PrintsBothLinesAndReturnsTheWords) {
  const VersionCase& c = GetParam();
  create_found_machine(sim::kBoardCorvo8, [&c](sim::Machine& m) {
    // With the override set, the simulated EC answers with the words and string below instead of
    // the factory image's 0001_0000 "FACTORY".
    m.registers.version_override = 1;
    m.registers.version_words[0] = c.word_1;
    m.registers.version_words[1] = c.word_2;
    // Clearing the whole field first gives a text shorter than the field its terminating zero.
    std::memset(m.registers.version_string, 0, sizeof m.registers.version_string);
    // Copies the characters without a terminator, so a 32-byte text fills the field completely. A
    // longer text would write past its end.
    std::memcpy(m.registers.version_string, c.text.data(), c.text.size());
  });
  std::uint16_t word_1 = 0;
  std::uint16_t word_2 = 0;
  ::testing::internal::CaptureStdout();
  const VersionAnswer answer = read_ec_fw_version(word_1, word_2, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // ASSERT ends the test on another answer, so the words and the output are compared only when the
  // application answered.
  ASSERT_EQ(answer, VersionAnswer::kApplication);
  EXPECT_EQ(word_1, c.word_1);
  EXPECT_EQ(word_2, c.word_2);
  EXPECT_EQ(out, c.expected_output);
}

// The words are printed in decimal, padded to at least four digits: 1 and 23 give 0001_0023,
// 0x1234 gives 4660, and 65535 keeps all five digits. The last text has no zero byte, so the read
// must stop at 32 characters by itself.
INSTANTIATE_TEST_SUITE_P(
    Versions, FwVersionTest,
    ::testing::Values(VersionCase{"Typical", 1, 23, "FW 1.23", test::version_lines("0001_0023", "FW 1.23")},
                      VersionCase{"HighestWordEmptyText", 65535, 0, "", test::version_lines("65535_0000", "")},
                      VersionCase{"TextOfFullLength", 0x1234, 0x0005, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                                  test::version_lines("4660_0005", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")}),
    [](const ::testing::TestParamInfo<VersionCase>& p) { return std::string(p.param.name); });

TEST_F(StatusRegistersTest, FailedStringReadLeavesTheVersionLinePrinted) {
  create_found_machine(sim::kBoardCorvo8, [](sim::Machine& m) {
    m.registers.version_override = 1;
    m.registers.version_words[0] = 2;
    m.registers.version_words[1] = 5;
    // Starts at the second exchange and lasts for one, so the words arrive and only the string
    // read fails.
    m.faults[sim::kFaultIoctlFailure] = test::fault(2, 1);
  });
  LogCapture log;
  std::uint16_t word_1 = 0;
  std::uint16_t word_2 = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(read_ec_fw_version(word_1, word_2, false), VersionAnswer::kNoAnswer);
  // The words 2 and 5 came with the first exchange. Their line is printed and both outputs are set
  // although the call as a whole reports kNoAnswer, so a caller can't take filled words as proof
  // of a complete answer.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), test::version_line("0002_0005") + "\n");
  EXPECT_EQ(word_1, 2);
  EXPECT_EQ(word_2, 5);
  // The channel logs its own failure first, then the version read adds which of its two halves was
  // lost.
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{LOG_ERROR_LINE(kMsgIoctlFailed), LOG_ERROR_LINE(kMsgVersionStringReadFailed)}));
}

TEST_F(StatusRegistersTest, FailedVersionReadDoesNotAskForTheString) {
  create_found_machine(sim::kBoardCorvo8,
                       [](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = test::fault(1, 1); });
  LogCapture log;
  std::uint16_t word_1 = 7;
  std::uint16_t word_2 = 7;
  ::testing::internal::CaptureStdout();
  // Passing true allows the bootloader's lines, which shows that the empty output below comes from
  // the failure and not from lines being held back.
  EXPECT_EQ(read_ec_fw_version(word_1, word_2, true), VersionAnswer::kNoAnswer);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(word_1, 7);
  EXPECT_EQ(log.lines().back(), LOG_ERROR_LINE(kMsgVersionReadFailed));
  // A failed exchange is counted too, so a count of 1 means that no second exchange was tried for
  // the string.
  EXPECT_EQ(machine()->counters.exchanges, 1u);
}

// Who answered the two version reads, and what is printed for it: the read a run begins with
// prints what came (holding the bootloader's lines back when asked), the read after a reset only
// a whole answer of the application or the bootloader.
struct WhoAnsweredCase {
  const char* name;
  // May be empty, as in the Application case, which then reads the factory image's version.
  std::function<void(sim::Machine&)> configure;
  VersionAnswer answer;
  std::string printed_at_start;        // read_ec_fw_version printing the bootloader's lines
  std::string printed_at_start_for_v;  // the same, holding them back
  VersionAnswer answer_after_reset;    // read_application_version
  std::string printed_after_reset;
  // Compared for the read after a reset only; the lines logged by the two reads at the start are
  // not checked.
  std::vector<LogLine> log_after_reset;
};

void PrintTo(const WhoAnsweredCase& c, std::ostream* out) { *out << c.name; }

class WhoAnsweredTest : public StatusRegistersTest, public ::testing::WithParamInterface<WhoAnsweredCase> {
 protected:
  // Runs one way of reading the version on a machine of its own and returns what it printed. The
  // answer and the log lines come back through the references, replacing what an earlier call left
  // there.
  std::string read(const std::function<VersionAnswer(std::uint16_t&, std::uint16_t&)>& how, VersionAnswer& answer,
                   std::vector<LogLine>& log) {
    // A new machine for each call starts the exchange count again, so a fault set for exchange 1
    // or 2 hits all three reads of a case alike.
    create_found_machine(sim::kBoardTessel8, GetParam().configure);
    LogCapture capture;
    std::uint16_t word_1 = 0;
    std::uint16_t word_2 = 0;
    ::testing::internal::CaptureStdout();
    answer = how(word_1, word_2);
    log = capture.lines();
    // Also ends the capture. GoogleTest allows one capture of standard output at a time, so the
    // next call could not start its own if this one were left open.
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_P(WhoAnsweredTest, TellsWhoAnsweredAndPrintsOnlyWhatItMayCallAVersion) {
  const WhoAnsweredCase& c = GetParam();
  VersionAnswer answer = VersionAnswer::kNoAnswer;
  std::vector<LogLine> log;
  // Binds the flag to give a callable with the two word parameters that read() expects. The inner
  // lambda copies the flag because it outlives this call's parameter.
  const auto at_start = [](bool print_bootloader) {
    return [print_bootloader](std::uint16_t& w1, std::uint16_t& w2) {
      return read_ec_fw_version(w1, w2, print_bootloader);
    };
  };
  EXPECT_EQ(read(at_start(true), answer, log), c.printed_at_start);
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(read(at_start(false), answer, log), c.printed_at_start_for_v);
  EXPECT_EQ(answer, c.answer);
  // Needs no wrapper, since read_application_version already takes just the two words.
  EXPECT_EQ(read(read_application_version, answer, log), c.printed_after_reset);
  EXPECT_EQ(answer, c.answer_after_reset);
  // Each read() overwrote log, so it now holds the lines of read_application_version alone.
  EXPECT_EQ(log, c.log_after_reset);
}

// The factory image answers 0001_0000 "FACTORY"; its first bytes are 0x01 and 'F' (0x46).
const std::string kFactoryLines = test::version_lines("0001_0000", "FACTORY");
// The bootloader's reply is the single byte 0x51. Taken as the low byte of the first word it
// prints as decimal 81, with the second word zero; taken as text it is "Q".
const std::string kNakLines = test::version_lines("0081_0000", "Q");

// The three numbers of a short reply fault are the first exchange hit, how many are hit and the
// bytes kept. With (1, 2, 1) both replies shrink to one byte: 0x01 gives the words 1 and 0, and
// 'F' gives the text "F". With one byte in each reply the warning names the bytes (01 and 46); in
// the other cut cases it gives the two lengths, such as 1 and 32.
INSTANTIATE_TEST_SUITE_P(
    Replies, WhoAnsweredTest,
    ::testing::Values(WhoAnsweredCase{"Application",
                                      nullptr,
                                      VersionAnswer::kApplication,
                                      kFactoryLines,
                                      kFactoryLines,
                                      VersionAnswer::kApplication,
                                      kFactoryLines,
                                      {}},
                      WhoAnsweredCase{"Bootloader",
                                      [](sim::Machine& m) { m.mode = sim::kModeBootloader; },
                                      VersionAnswer::kBootloader,
                                      kNakLines,
                                      "",
                                      VersionAnswer::kBootloader,
                                      kNakLines,
                                      {}},
                      WhoAnsweredCase{"CutToTheFirstByte",
                                      [](sim::Machine& m) { m.faults[sim::kFaultShortReply] = test::fault(1, 2, 1); },
                                      VersionAnswer::kOther,
                                      test::version_lines("0001_0000", "F"),
                                      test::version_lines("0001_0000", "F"),
                                      VersionAnswer::kOther,
                                      "",
                                      {LOG_WARNING_LINE(test::fill(kMsgCutVersionRepliesBytes, "01", 46))}},
                      WhoAnsweredCase{"CutToNothing",
                                      [](sim::Machine& m) { m.faults[sim::kFaultShortReply] = test::fault(1, 2, 0); },
                                      VersionAnswer::kOther,
                                      test::version_lines("0000_0000", ""),
                                      test::version_lines("0000_0000", ""),
                                      VersionAnswer::kOther,
                                      "",
                                      {LOG_WARNING_LINE(test::fill(kMsgCutVersionReplies, 0, 0))}},
                      // A first reply that is the NAK byte is held until the second shows it was no bootloader's.
                      WhoAnsweredCase{"NakByteThenAWholeString",
                                      [](sim::Machine& m) {
                                        m.registers.version_override = 1;
                                        m.registers.version_words[0] = 0x51;
                                        // Lost when the reply is cut to one byte, which is why
                                        // 0081_0000 is expected and not 0081_0007.
                                        m.registers.version_words[1] = 7;
                                        // The three bytes include the terminating zero. The text
                                        // starts with 'Q' like the bootloader's reply, so only its
                                        // length tells the two apart.
                                        std::memcpy(m.registers.version_string, "Q7", 3);
                                        // Cuts the first reply alone; the string still comes with
                                        // all its 32 bytes.
                                        m.faults[sim::kFaultShortReply] = test::fault(1, 1, 1);
                                      },
                                      VersionAnswer::kOther,
                                      test::version_lines("0081_0000", "Q7"),
                                      test::version_lines("0081_0000", "Q7"),
                                      VersionAnswer::kOther,
                                      "",
                                      {LOG_WARNING_LINE(test::fill(kMsgCutVersionReplies, 1, 32))}},
                      // The bootloader's NAK, then a failed exchange: nothing tells it was the bootloader, so the
                      // line stays printed as a run's first read always leaves it; after a reset nothing is.
                      WhoAnsweredCase{"NakThenAFailedExchange",
                                      [](sim::Machine& m) {
                                        m.mode = sim::kModeBootloader;
                                        m.faults[sim::kFaultIoctlFailure] = test::fault(2, 1);
                                      },
                                      VersionAnswer::kNoAnswer,
                                      test::version_line("0081_0000") + "\n",
                                      test::version_line("0081_0000") + "\n",
                                      VersionAnswer::kNoAnswer,
                                      "",
                                      {LOG_ERROR_LINE(kMsgIoctlFailed), LOG_ERROR_LINE(kMsgVersionStringReadFailed)}}),
    [](const ::testing::TestParamInfo<WhoAnsweredCase>& p) { return std::string(p.param.name); });

struct DecodeCase {
  const char* name;
  std::uint16_t accessory_id;
  std::uint16_t charging_status;
  std::uint16_t internal_soc;
  std::uint16_t external_soc;
  bool power_pack;
  bool pack_battery;
  std::uint8_t internal_percent;
  std::uint8_t external_percent;
};
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeTest : public StatusRegistersTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, DecodesOnlyTheBitsThatCount) {
  const DecodeCase& c = GetParam();
  create_found_machine(sim::kBoardCorvo8, [&c](sim::Machine& m) {
    m.registers.accessory_id = c.accessory_id;
    m.registers.charging_status = c.charging_status;
    m.registers.internal_soc = c.internal_soc;
    m.registers.external_soc = c.external_soc;
  });
  // Starting from the opposite of the expected value makes a read fail the test if it returns true
  // without writing its output.
  bool power_pack = !c.power_pack;
  bool pack_battery = !c.pack_battery;
  std::uint8_t internal = 0;
  std::uint8_t external = 0;
  ASSERT_TRUE(read_accessory_id(power_pack));
  ASSERT_TRUE(read_charging_status(pack_battery));
  ASSERT_TRUE(read_internal_soc(internal));
  ASSERT_TRUE(read_external_soc(external));
  EXPECT_EQ(power_pack, c.power_pack);
  EXPECT_EQ(pack_battery, c.pack_battery);
  // uint8_t is a character type; the cast makes a failure message show a plain number.
  EXPECT_EQ(static_cast<unsigned>(internal), static_cast<unsigned>(c.internal_percent));
  EXPECT_EQ(static_cast<unsigned>(external), static_cast<unsigned>(c.external_percent));
}

// The accessory word must equal 1 as a whole, so 0x0101 and 0x0100 are no power pack. Of the
// charging status only bit 0x0200 counts: 0xFDFF sets every other bit and gives false, 0x0202
// gives true. A charge is the low byte alone, so 0x075A gives 0x5A = 90, and 0x00C8 comes back as
// 200, not limited to 100.
INSTANTIATE_TEST_SUITE_P(
    Registers, DecodeTest,
    ::testing::Values(
        DecodeCase{"PackWithBattery", 0x0001, 0x0200, 0x075A, 0x0064, true, true, 90, 100},
        DecodeCase{"AccessoryNotOneNoBatteryBit", 0x0101, 0x00FF, 0x0000, 0xFF09, false, false, 0, 9},
        DecodeCase{"NoAccessoryEveryOtherChargingBit", 0x0000, 0xFDFF, 0x00C8, 0x000A, false, false, 200, 10},
        DecodeCase{"HighAccessoryByteBatteryBitAmongOthers", 0x0100, 0x0202, 0x0A0A, 0x0505, false, true, 10, 5}),
    [](const ::testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

TEST_F(StatusRegistersTest, EachFailedReadLogsItsOwnMessageAndKeepsTheOutput) {
  struct Read {
    bool (*call)();
    const char* message;
  };
  // Static, because the lambdas below are stored as plain function pointers and so can't capture;
  // a static local can be used without capturing.
  static bool flag = false;
  static std::uint8_t percent = 42;
  const Read reads[] = {
      {[] { return read_accessory_id(flag); }, kMsgAccessoryIdReadFailed},
      {[] { return read_charging_status(flag); }, kMsgChargingStatusReadFailed},
      {[] { return read_internal_soc(percent); }, kMsgInternalSocReadFailed},
      {[] { return read_external_soc(percent); }, kMsgExternalSocReadFailed},
  };
  // Fails 100 exchanges from the first one on, more than the four reads make.
  create_found_machine(sim::kBoardCorvo8,
                       [](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = test::fault(1, 100); });
  for (const Read& read : reads) {
    // A capture per read keeps the lines of one read from showing up in the comparison for the
    // next.
    LogCapture log;
    EXPECT_FALSE(read.call());
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(kMsgIoctlFailed), LOG_ERROR_LINE(read.message)}));
  }
  EXPECT_EQ(static_cast<unsigned>(percent), 42u);
}

}  // namespace
