// The tool's run order as a whole, in this process: which steps run for which command line, the
// front end's own messages, and the exit code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/switch_history.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;

const std::string kFirmware = std::string(SAMPLES_DIR) + "/ulpmc_fw_2_5.txt";
const LogLine kSuccess = LOG_INFO_LINE(kMsgFlashingSucceeded);

// The front end's own lines, in order; the steps' lines are other tests' business.
std::vector<LogLine> front_end_lines(const LogCapture& log) {
  static const char* const kFormats[] = {kMsgTestModeActivated,  kMsgTestModeInvalid,   kMsgExecutingUpdate,
                                         kMsgTestComplete,       kMsgFlashingSucceeded, kMsgFlashingFailed,
                                         kMsgFileNotInitialized, kMsgFormatInvalid,     kMsgDriverVersionUnknown,
                                         kMsgDriverTooOld};
  std::vector<LogLine> lines;
  for (const LogLine& line : log.lines()) {
    for (const char* format : kFormats) {
      if (line.message.rfind(test::prefix_of(format), 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

// A password fault: the bootloader answers "BSL Password Error" to `times` password packets
// from the `nth` on, so each update run that meets it fails all five tries.
sim::FaultRule password_refused(std::uint32_t nth, std::uint32_t times) { return test::fault(nth, times, 0x05, 0x11); }

class AppRunTest : public test::SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    create_machine(sim::kBoardTessel8);
    install_driver();
  }

  std::uint32_t password_packets() const { return machine()->faults[sim::kFaultMessageCode].seen; }
};

struct TestModeCase {
  const char* name;
  std::vector<std::string> tail;  // arguments after "/f <firmware>"
  std::uint32_t refused_from;     // first refused password packet (0: none)
  std::uint32_t refused_count;
  int exit_code;
  std::vector<LogLine> lines;
};
void PrintTo(const TestModeCase& c, std::ostream* out) { *out << c.name; }

class TestModeTest : public AppRunTest, public ::testing::WithParamInterface<TestModeCase> {};

TEST_P(TestModeTest, CountsRunsAndFailures) {
  const TestModeCase& c = GetParam();
  change_machine(
      [&c](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = password_refused(c.refused_from, c.refused_count); });
  std::vector<std::string> arguments = {"/f", kFirmware};
  arguments.insert(arguments.end(), c.tail.begin(), c.tail.end());
  LogCapture log;
  EXPECT_EQ(run_tool(arguments), c.exit_code);
  EXPECT_EQ(front_end_lines(log), c.lines);
  // Devices are switched once around all runs, whatever their number.
  EXPECT_EQ(test::history_of(*machine()), (std::vector<test::Switch>{test::off(test::B1), test::on(test::B1)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestModeTest,
    ::testing::Values(
        TestModeCase{"ZeroSkipsTestMode",
                     {"/n", "0"},
                     0,
                     0,
                     0,
                     {LOG_WARNING_LINE(test::fill(kMsgTestModeInvalid, 0)), kSuccess}},
        TestModeCase{"NegativeSkipsTestMode",
                     {"/n", "-3"},
                     0,
                     0,
                     0,
                     {LOG_WARNING_LINE(test::fill(kMsgTestModeInvalid, -3)), kSuccess}},
        TestModeCase{"NotANumberSkipsTestMode",
                     {"/n", "many"},
                     0,
                     0,
                     0,
                     {LOG_WARNING_LINE(test::fill(kMsgTestModeInvalid, "many")), kSuccess}},
        TestModeCase{"OneRun", {"/n", "1"}, 0, 0, 0, {LOG_INFO_LINE(test::fill(kMsgTestModeActivated, 1)), kSuccess}},
        TestModeCase{
            "SignAndLetterAroundTheNumber",
            {"/n", " +2a"},
            0,
            0,
            0,  // base 10: the letter ends the number
            {LOG_INFO_LINE(test::fill(kMsgTestModeActivated, 2)), LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 1, 2)),
             LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 2, 2)), LOG_INFO_LINE(test::fill(kMsgTestComplete, 0))}},
        // The first two runs meet five refused passwords each, the third goes through.
        TestModeCase{
            "TwoOfThreeRunsFail",
            {"/n", "3"},
            1,
            10,
            0,
            {LOG_INFO_LINE(test::fill(kMsgTestModeActivated, 3)), LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 1, 3)),
             LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 2, 3)), LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 3, 3)),
             LOG_INFO_LINE(test::fill(kMsgTestComplete, 2))}},
        // Only the last run fails: its code is the exit code.
        TestModeCase{
            "OnlyTheLastRunFails",
            {"/n", "3"},
            3,
            5,
            1,
            {LOG_INFO_LINE(test::fill(kMsgTestModeActivated, 3)), LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 1, 3)),
             LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 2, 3)), LOG_INFO_LINE(test::fill(kMsgExecutingUpdate, 3, 3)),
             LOG_INFO_LINE(test::fill(kMsgTestComplete, 1))}},
        // A single failed run reports its code.
        TestModeCase{"OneFailedRun", {}, 1, 5, 1, {LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 1))}}),
    [](const ::testing::TestParamInfo<TestModeCase>& p) { return std::string(p.param.name); });

TEST_F(AppRunTest, WithoutFileTheRunEndsWithTheUsageAfterTheDriverGate) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"/d"}, std::vector<std::string>{"/b", "/t"}}) {
    LogCapture log;
    EXPECT_EQ(run_tool(arguments), 0);
    EXPECT_NE(tool_output.find(test::version_line("0001_0000") + "\n"), std::string::npos);
    EXPECT_NE(tool_output.find("Usage:\n [/f <filename>] [/l] [/c]\n"), std::string::npos);
    EXPECT_TRUE(front_end_lines(log).empty());
    EXPECT_EQ(log.messages(el::Level::Error).size(), 0u);
  }
  EXPECT_TRUE(test::history_of(*machine()).empty());
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
}

struct UnusableLine {
  std::vector<std::string> arguments;
  std::string reason;
};

void PrintTo(const UnusableLine& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << "[" << argument << "] ";
}

class UnusableLineTest : public AppRunTest, public ::testing::WithParamInterface<UnusableLine> {};

// A typo or a script's empty variable: the reason, the usage text and 2, before the EC, a device
// or the record is touched (even the devices an interrupted run left wait for a run that works).
TEST_P(UnusableLineTest, EndsWithTwoBeforeAnything) {
  const UnusableLine& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (argument == "FW") argument = kFirmware;
  }
  LogCapture log;
  EXPECT_EQ(run_tool(arguments), 2);
  EXPECT_EQ(log.without_trace(),
            (std::vector<LogLine>{LOG_INFO_LINE(test::fill(kMsgLogConfigMissing, "log.conf")), LOG_ERROR_LINE(c.reason),
                                  LOG_ERROR_LINE(test::fill(kMsgCommandLineRefused, 2))}));
  EXPECT_EQ(tool_output.find(kPrintedVersion), std::string::npos);
  EXPECT_NE(tool_output.find("Usage:\n [/f <filename>] [/l] [/c]\n"), std::string::npos);
  EXPECT_EQ(machine()->counters.exchanges, 0u);
  EXPECT_TRUE(test::history_of(*machine()).empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, UnusableLineTest,
                         ::testing::Values(UnusableLine{{"/F", "FW"}, test::fill(kMsgNoOption, "/F")},
                                           UnusableLine{{"FW"}, test::fill(kMsgNoOption, kFirmware)},
                                           UnusableLine{{"-f", "FW"}, test::fill(kMsgNoOption, "-f")},
                                           UnusableLine{{"/f", "FW", "/x"}, test::fill(kMsgNoOption, "/x")},
                                           UnusableLine{{"/v", ""}, test::fill(kMsgNoOption, "")},
                                           UnusableLine{{"/l", "/L"}, test::fill(kMsgNoOption, "/L")},
                                           UnusableLine{{"/f"}, kMsgFileNameMissing},
                                           UnusableLine{{"/c", "/f"}, kMsgFileNameMissing},
                                           UnusableLine{{"/f", "FW", "/n"}, kMsgCountMissing}));

TEST_F(AppRunTest, FileThatCannotBeLoadedEndsWithFourBeforeAnyDevice) {
  LogCapture log;
  EXPECT_EQ(run_tool({"/f", "/b"}), 4) << "the argument after /f is the file name, even when it looks like an option";
  EXPECT_EQ(log.without_trace(),
            (std::vector<LogLine>{LOG_INFO_LINE(test::fill(kMsgLogConfigMissing, "log.conf")),
                                  LOG_INFO_LINE(test::fill(kMsgProbeNext, "Corvo8", "Tessel6")),
                                  LOG_INFO_LINE(test::fill(kMsgProbeNext, "Tessel6", "Tessel8/10")),
                                  LOG_ERROR_LINE(test::fill(kMsgFileNotOpened, "/b")),
                                  LOG_ERROR_LINE(test::fill(kMsgFileNotInitialized, "/b", 4)),
                                  LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 4))}));
  EXPECT_TRUE(test::history_of(*machine()).empty());
}

TEST_F(AppRunTest, TextNotStartingWithTheMainFlashEndsWithTen) {
  test::TempDir files;
  const std::string file = files.write_file("fw.txt", "@08000\n00 11\nq\n");
  LogCapture log;
  EXPECT_EQ(run_tool({"/f", file}), 10);
  const std::vector<LogLine> lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], LOG_ERROR_LINE(test::fill(kMsgFormatInvalid, file)));
  EXPECT_EQ(lines.back(), LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 10)));
  EXPECT_TRUE(test::history_of(*machine()).empty());
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
}

// A blank first line, empty or of blanks and tabs, is refused alike in every line-end style, with
// the line named, before the EC or a device is touched.
TEST_F(AppRunTest, BlankFirstLineEndsWithTenInEveryLineEndStyle) {
  for (const char* text :
       {"\n@8000\n00 11\n@FFFE\n00 80\nq\n", "\r\n@8000\r\n00 11\r\n@FFFE\r\n00 80\r\nq\r\n",
        "\r@8000\r00 11\r@FFFE\r00 80\rq\r", "  \n@8000\n00 11\n@FFFE\n00 80\nq\n",
        "\t \r\n@8000\r\n00 11\r\n@FFFE\r\n00 80\r\nq\r\n", " \t\r@8000\r00 11\r@FFFE\r00 80\rq\r"}) {
    test::TempDir files;
    const std::string file = files.write_file("fw.txt", text);
    LogCapture log;
    EXPECT_EQ(run_tool({"/f", file}), 10) << text;
    const std::vector<LogLine> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], LOG_ERROR_LINE(test::fill(kMsgFormatBlankFirstLine, file)));
    EXPECT_EQ(lines.back(), LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 10)));
    EXPECT_EQ(log.messages(el::Level::Error).size(), 2u);
  }
  EXPECT_TRUE(test::history_of(*machine()).empty());
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
}

TEST_F(AppRunTest, VersionOptionEndsBeforeTheFileIsOpened) {
  LogCapture log;
  EXPECT_EQ(run_tool({"/f", "no-such-file.txt", "/v"}), 0);
  EXPECT_FALSE(log.contains(el::Level::Trace, test::fill(kMsgOpenFile, "no-such-file.txt")));
  EXPECT_EQ(machine()->counters.exchanges, 2u);
}

// /v reports the EC's firmware version; an EC that answers as its bootloader has none, and says
// so instead of printing its NAK as one. A flash on such an EC prints what it answered, as every
// run does, and recovers it.
TEST_F(AppRunTest, VersionOfAnEcInItsBootloaderIsNoVersion) {
  const LogLine bootloader = LOG_ERROR_LINE(kMsgBootloaderRuns);
  struct Case {
    const char* name;
    std::function<void(sim::Machine&)> configure;
    std::vector<std::string> arguments;
    int exit_code;
    std::string printed;  // the start of standard output; "" for nothing
    bool bootloader_line;
  };
  const Case cases[] = {
      {"application", nullptr, {"/v"}, 0, test::version_lines("0001_0000", "FACTORY"), false},
      {"bootloader", [](sim::Machine& m) { m.mode = sim::kModeBootloader; }, {"/v"}, 1, "", true},
      {"bootloader, with a file",
       [](sim::Machine& m) { m.mode = sim::kModeBootloader; },
       {"/v", "/f", kFirmware},
       1,
       "",
       true},
      // A reply cut to one byte that is not the NAK is no bootloader's answer: printed as it came.
      {"application, replies cut to their first byte",
       [](sim::Machine& m) { m.faults[sim::kFaultShortReply] = test::fault(1, 2, 1); },
       {"/v"},
       0,
       test::version_lines("0001_0000", "F"),
       false},
      {"bootloader, flashed",
       [](sim::Machine& m) { m.mode = sim::kModeBootloader; },
       {"/f", kFirmware},
       0,
       test::version_lines("0081_0000", "Q"),
       false},
  };
  for (const Case& c : cases) {
    create_machine(sim::kBoardTessel8, c.configure);
    LogCapture log;
    EXPECT_EQ(run_tool(c.arguments), c.exit_code) << c.name;
    EXPECT_EQ(tool_output.rfind(c.printed, 0), 0u) << c.name << "\n" << tool_output;
    if (c.printed.empty()) {
      EXPECT_EQ(tool_output.find(kPrintedVersion), std::string::npos) << c.name;
    }
    EXPECT_EQ(log.contains(el::Level::Error, bootloader.message), c.bootloader_line) << c.name;
    if (c.bootloader_line) {
      EXPECT_EQ(log.without_trace().back(), bootloader) << c.name;
      EXPECT_EQ(log.messages(el::Level::Error).size(), 1u) << c.name;
    }
    const auto m = machine();
    if (c.arguments[0] == "/v") {
      EXPECT_EQ(m->counters.exchanges, 2u) << c.name << ": the two version reads and nothing else";
      EXPECT_EQ(m->counters.bsl_entries, 0u) << c.name;
    } else {
      EXPECT_EQ(m->mode, sim::kModeApplication) << c.name;
      EXPECT_EQ(log.without_trace().back(), kSuccess) << c.name;
    }
  }
}

TEST_F(AppRunTest, ChannelThatKeepsFailingEndsWithSevenAndTheDevicesBack) {
  change_machine([](sim::Machine& m) {
    m.faults[sim::kFaultIoctlFailure] = test::fault(3, 1000);  // after the two version reads
  });
  LogCapture log;
  EXPECT_EQ(run_tool({"/f", kFirmware}), 7);
  EXPECT_EQ(front_end_lines(log), (std::vector<LogLine>{LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 7))}));
  EXPECT_EQ(log.messages(el::Level::Error).size(), 5u * (4u * 2u + 2u) + 1u)
      << "per try: four failed writes with two lines each, the retry limit and the step's line";
  EXPECT_EQ(machine()->counters.slept_ms, 5u * 1000u) << "one second before each try, nothing after a failed entry";
  EXPECT_EQ(test::history_of(*machine()), (std::vector<test::Switch>{test::off(test::B1), test::on(test::B1)}));
}

}  // namespace
