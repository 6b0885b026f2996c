// ulpmcflash as a process, where a careless step would leave the tablet worse off than it was:
// files that cannot be flashed are refused before anything is touched, console control events
// do not cut an update short, and an EC left in its bootloader by any earlier run is recovered.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "integration/bsl_test_helpers.h"
#include "support/process.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

using test::count_of;
using test::ProcessResult;
using test::TempDir;
using test::wait_for_output;

const std::string kSample25 = std::string(SAMPLES_DIR) + "/ulpmc_fw_2_5.txt";
const std::string kSampleMulti = std::string(SAMPLES_DIR) + "/ulpmc_fw_3_1_multi.txt";
const std::string kSuccess = test::logged("INFO", kMsgFlashingSucceeded);

std::vector<std::string> levels_of(const std::vector<std::string>& lines, const std::string& level) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind(level + " ", 0) == 0) out.push_back(line);
  }
  return out;
}

class NeverWorseOff : public test::SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    create_machine(sim::kBoardTessel8);
    install_driver();
  }

  ProcessResult run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ULPMCFLASH_BIN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_process(argv, work_dir_.path());
  }

  std::string write_file(const std::string& name, const std::string& content) const {
    return work_dir_.write_file(name, content);
  }

  // The EC runs its application holding exactly this image, and every device is enabled.
  void expect_flashed_and_running(const std::string& sample) const {
    const auto m = machine();
    EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(bsltest::read_text_file(sample))), "");
    EXPECT_EQ(m->mode, sim::kModeApplication);
    for (std::uint32_t d = 0; d < sim::kDeviceCount; ++d) EXPECT_EQ(m->devices[d].enabled, m->devices[d].present) << d;
  }

  TempDir work_dir_;
};

// Texts the tool must refuse before it disables a device or enters the bootloader.
struct BadFile {
  const char* name;
  std::string text;
  int exit_code;
  std::vector<std::string> errors;  // every ERROR line, in order
};
void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }

class BadFileTest : public NeverWorseOff, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, IsRefusedBeforeAnythingIsTouched) {
  const BadFile& c = GetParam();
  const std::string path = write_file("fw.txt", c.text);
  const auto before = machine();
  const ProcessResult result = run({"/f", path});
  EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  std::vector<std::string> errors = c.errors;
  for (std::string& line : errors) {
    const std::string::size_type at = line.find("%FILE%");
    if (at != std::string::npos) line.replace(at, 6, path);
  }
  errors.push_back(test::logged("ERROR", kMsgFlashingFailed, c.exit_code));
  EXPECT_EQ(levels_of(lines, "ERROR"), errors);
  EXPECT_EQ(levels_of(lines, "WARNING"), std::vector<std::string>{});

  const auto after = machine();
  EXPECT_EQ(after->counters.bsl_entries, 0u);
  EXPECT_EQ(after->counters.mass_erases, 0u);
  EXPECT_EQ(after->counters.bsl_packets, 0u);
  EXPECT_EQ(after->history_count, 0u) << "no device switched";
  EXPECT_EQ(after->counters.exchanges, 2u) << "the version read, nothing else";
  EXPECT_EQ(after->mode, sim::kModeApplication);
  EXPECT_EQ(std::vector<std::uint8_t>(after->memory, after->memory + sim::kMemorySize),
            std::vector<std::uint8_t>(before->memory, before->memory + sim::kMemorySize));
}

const std::string kVector = "@FFFE\n00 80\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, BadFileTest,
    ::testing::Values(
        // Text the format does not have is refused with its line, before anything is touched.
        BadFile{"WordAfterQ",
                "@8000\n01 02 03 04\n@FFFE\n00 80\n@9000\n11 22\nq end\n",
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkTextAfterEnd, 7)}},
        BadFile{"LineAfterQ",
                "@8000\n00 11\n" + kVector + "q\nEND\n",
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkTextAfterEnd, 6)}},
        BadFile{"SectionAfterQ",
                "@8000\n00 11\n" + kVector + "q\n@9000\n11 22\n",
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkTextAfterEnd, 6)}},
        BadFile{"EndOfFileByteInsideData",
                "@8000\n00 \x1A 11\n" + kVector,
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkTextAfterEnd, 2)}},
        BadFile{"LoneDigit",
                "@8000\n00 1 22\n" + kVector,
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkLoneHexDigit, 2)}},
        BadFile{"ThreeDigitsInARow",
                "@8000\n00 112\n" + kVector,
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkTooManyHexDigits, 2)}},
        BadFile{"ForeignCharacter",
                "@8000\n00 11\n" + kVector + "Z\n",
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", "unexpected character 'Z'", 5)}},
        BadFile{"SectionBeyondTheAddressSpace",
                "@8000\n00 11\n" + kVector + "@8000000\n00 11\n",
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkAddressBeyondSpace, 5)}},
        BadFile{"SectionRunningPastTheAddressSpace",
                "@8000\n00\n" + kVector + "@FFFFF\n01 02\nq\n",
                10,
                {test::logged("ERROR", kMsgAddressBeyondSpace, "%FILE%")}},
        BadFile{"NoImageAtAll", "@8000\nq\n", 10, {test::logged("ERROR", kMsgNoResetVector, "%FILE%")}},
        BadFile{"InformationMemoryOnly",
                "@8000\n@1800\n01 02 03 04\nq\n",
                10,
                {test::logged("ERROR", kMsgNoResetVector, "%FILE%")}},
        BadFile{"HalfAResetVector",
                "@8000\n00 11\n@FFFF\n80\nq\n",
                10,
                {test::logged("ERROR", kMsgNoResetVector, "%FILE%")}},
        BadFile{"ErasedResetVector",
                "@8000\n00 11\n@FFFE\nFF FF\nq\n",
                10,
                {test::logged("ERROR", kMsgNoResetVector, "%FILE%")}},
        // An end-of-file byte ends the text only when nothing but blanks and line ends follows.
        BadFile{"EndOfFileByteBeforeAnotherSection",
                "@8000\n00 11\n" + kVector + "\x1A\n@9000",
                10,
                {test::logged("ERROR", kMsgNotTiTxt, "%FILE%", kWalkTextAfterEnd, 6)}},
        BadFile{"InformationSegmentA",
                "@8000\n00 11\n" + kVector + "@19F0\n01 02\nq\n",
                10,
                {test::logged("ERROR", kMsgWritesSegmentA, "%FILE%")}},
        BadFile{"ByteGivenTwiceNeedingBitsSet",
                "@8000\n00 11\n@FFFE\n00 80\n@FFFE\nFF FF\nq\n",
                10,
                {test::logged("ERROR", kMsgAddressTwice, "%FILE%", "0FFFE")}}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

// Windows' `copy /a` appends an end-of-file byte; such a copy flashes like the original.
TEST_F(NeverWorseOff, CopiesWithAnEndOfFileByteFlashLikeTheOriginal) {
  for (const std::string& sample : {kSample25, kSampleMulti}) {
    for (const std::string& tail : {std::string("\x1A"), std::string("\x1A\r\n"), std::string("\x1A \n\n")}) {
      create_machine(sim::kBoardTessel8);
      const std::string copy = write_file("copy.txt", bsltest::read_text_file(sample) + tail);
      const ProcessResult result = run({"/f", copy});
      EXPECT_EQ(result.exit_code, 0) << sample << result.out;
      expect_flashed_and_running(sample);
      EXPECT_EQ(machine()->counters.mass_erases, 1u);
    }
  }
}

// Ctrl+C (SIGINT), Ctrl+Break (SIGTERM) and a closing console (SIGHUP) while the battery is out of
// service: the update and the enabling still run to their end.
class InterruptedUpdate : public NeverWorseOff, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedUpdate, FinishesTheUpdateAndPutsTheDevicesBack) {
  // A real clock: the second of the first try is the moment to interrupt.
  create_machine(sim::kBoardTessel8, [](sim::Machine& m) { m.virtual_clock = 0; });
  test::RunningProcess process = test::start_process({ULPMCFLASH_BIN, "/f", kSample25}, work_dir_.path());
  ASSERT_GT(process.pid, 0);
  ASSERT_TRUE(wait_for_output(process, test::fill(kMsgTry, 1, 5)));
  EXPECT_EQ(machine()->devices[sim::kDeviceBattery1].enabled, 0u) << "the battery is out of service now";
  ASSERT_EQ(::kill(process.pid, GetParam()), 0);
  const ProcessResult result = test::finish_process(process);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, test::logged("WARNING", kMsgUpdateInProgress)), 1u);
  EXPECT_EQ(lines.back(), kSuccess);
  expect_flashed_and_running(kSample25);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedUpdate, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == SIGINT    ? std::string("Sigint")
                                  : p.param == SIGTERM ? std::string("Sigterm")
                                                       : std::string("Sighup");
                         });

// An EC that an earlier run left in its bootloader, erased, is flashed by the next ordinary run.
struct LeftInBootloader {
  const char* name;
  std::function<void(sim::Machine&)> failing_run;  // faults that make the first run fail
  int first_exit_code;
};
void PrintTo(const LeftInBootloader& c, std::ostream* out) { *out << c.name; }

class RecoveryTest : public NeverWorseOff, public ::testing::WithParamInterface<LeftInBootloader> {};

TEST_P(RecoveryTest, NextRunWithAGoodFileFlashesAndStartsTheEc) {
  const LeftInBootloader& c = GetParam();
  change_machine(c.failing_run);
  ProcessResult result = run({"/f", kSampleMulti});
  EXPECT_EQ(result.exit_code, c.first_exit_code) << result.out;
  ASSERT_EQ(machine()->mode, sim::kModeBootloader) << "the failed run left the EC in its bootloader";

  change_machine([](sim::Machine& m) {
    for (sim::FaultRule& rule : m.faults) rule = sim::FaultRule{};
    m.bsl.reject_rule = 0;
  });
  result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  // The bootloader answers the first version read with its NAK byte only.
  EXPECT_NE(result.out.find(test::version_line("0081_0000") + "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(test::version_lines("0002_0005", "ULPMC FW 2.5")), std::string::npos);
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, test::logged("INFO", kMsgVersionAfterUpdate, "0002_0005")), 1u);
  EXPECT_EQ(lines.back(), kSuccess);
  expect_flashed_and_running(kSample25);
}

INSTANTIATE_TEST_SUITE_P(
    FailedRuns, RecoveryTest,
    ::testing::Values(
        // The channel dies in the second block of the programming pass.
        LeftInBootloader{"ChannelDeadMidProgramming",
                         [](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = test::fault(15, 1000000); }, 7},
        // Vendor 0's bootloader refuses the firmware in every try: no reset follows.
        LeftInBootloader{
            "RejectedFirmware",
            [](sim::Machine& m) { m.faults[sim::kFaultMessageCode] = test::fault(1, 1000000, 0x09, 0x10); }, 9},
        // Every reset packet is lost: the EC never leaves its bootloader.
        LeftInBootloader{"ResetAlwaysLost",
                         [](sim::Machine& m) {
                           m.faults[sim::kFaultWriteDropped] = test::fault(
                               bsltest::blocks_of(bsltest::read_text_file(kSampleMulti)) + 1u, 1000000, 0, 0x10);
                         },
                         1}),
    [](const ::testing::TestParamInfo<LeftInBootloader>& p) { return std::string(p.param.name); });

TEST_F(NeverWorseOff, RecoversAfterAProcessKilledMidFlash) {
  create_machine(sim::kBoardTessel8, [](sim::Machine& m) { m.virtual_clock = 0; });
  test::RunningProcess process = test::start_process({ULPMCFLASH_BIN, "/f", kSampleMulti}, work_dir_.path());
  ASSERT_GT(process.pid, 0);
  ASSERT_TRUE(wait_for_output(process, kMsgUpdatingFw));
  ASSERT_EQ(::kill(process.pid, SIGKILL), 0);
  EXPECT_EQ(test::finish_process(process).signal, SIGKILL);
  ASSERT_EQ(machine()->mode, sim::kModeBootloader);

  // The battery stayed disabled: nothing can enable it after SIGKILL. The next run disables it
  // again (already off), flashes, and enables it.
  change_machine([](sim::Machine& m) { m.virtual_clock = 1; });
  const ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  expect_flashed_and_running(kSample25);
}

// Switching devices needs administrator rights; a run without them stops before it touches
// anything, unless it has no device to switch.
TEST_F(NeverWorseOff, WithoutAdministratorRightsNothingIsSwitched) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    bool refused;
  };
  const Case cases[] = {{{"/f", kSample25}, 8, true},
                        {{"/t", "/b", "/f", kSample25}, 8, true},
                        {{"/c", "/f", kSample25}, 8, true},
                        {{"/b", "/f", kSample25}, 0, false},
                        {{"/v"}, 0, false},
                        {{}, 0, false}};
  for (const Case& c : cases) {
    create_machine(sim::kBoardTessel8, [](sim::Machine& m) { m.elevated = 0; });
    const ProcessResult result = run(c.arguments);
    const std::string first = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(result.exit_code, c.exit_code) << first << result.out;
    const std::vector<std::string> errors = levels_of(test::log_lines(result.out), "ERROR");
    const std::string refusal = test::logged("ERROR", kMsgNotElevated);
    EXPECT_EQ(count_of(errors, refusal), c.refused ? 1u : 0u) << first;
    const auto m = machine();
    if (c.refused) {
      EXPECT_EQ(m->history_count, 0u);
      EXPECT_EQ(m->counters.bsl_entries, 0u);
    }
  }
}

// /c: every step up to the first device disabled, then a verdict; nothing switched, no bootloader.
TEST_F(NeverWorseOff, CheckOnlyStopsWhereTheFirstDeviceWouldBeDisabled) {
  struct Case {
    const char* name;
    sim::Board board;
    std::function<void(sim::Machine&)> configure;
    std::vector<std::string> arguments;
    std::string firmware;
    int exit_code;
    std::vector<std::string> last_lines;
    std::uint32_t exchanges;  // register reads only
  };
  const auto low_battery = [](sim::Machine& m) {
    m.registers.accessory_id = 1;
    m.registers.charging_status = 0x200;
    m.registers.external_soc = 5;
  };
  const std::string bad = "@8000\nq\n";
  const Case cases[] = {
      {"Tessel8",
       sim::kBoardTessel8,
       nullptr,
       {},
       "",
       0,
       {test::logged("INFO", kMsgCheckPassed, "%FILE%", "Tessel8/10")},
       2},
      {"Tessel6",
       sim::kBoardTessel6,
       nullptr,
       {},
       "",
       0,
       {test::logged("INFO", kMsgCheckPassed, "%FILE%", "Tessel6")},
       2},
      {"Corvo8WithPowerPack",
       sim::kBoardCorvo8,
       [](sim::Machine& m) {
         m.registers.accessory_id = 1;
         m.registers.charging_status = 0x200;
       },
       {},
       "",
       0,
       {test::logged("INFO", kMsgCheckPassed, "%FILE%", "Corvo8")},
       6},
      {"Corvo8LowBattery",
       sim::kBoardCorvo8,
       low_battery,
       {},
       "",
       8,
       {test::logged("ERROR", kMsgExternalSocLow, 10), test::logged("ERROR", kMsgBatteryTooLow),
        test::logged("ERROR", kMsgCheckFailed, 8)},
       6},
      {"Corvo8LowBatteryWithoutBatteryGate",
       sim::kBoardCorvo8,
       low_battery,
       {"/b"},
       "",
       0,
       {test::logged("INFO", kMsgCheckPassed, "%FILE%", "Corvo8")},
       2},
      {"NoResetVector",
       sim::kBoardTessel8,
       nullptr,
       {},
       bad,
       10,
       {test::logged("ERROR", kMsgNoResetVector, "%FILE%"), test::logged("ERROR", kMsgCheckFailed, 10)},
       2},
  };
  for (const Case& c : cases) {
    create_machine(c.board, c.configure);
    const std::string file = c.firmware.empty() ? kSample25 : write_file("bad.txt", c.firmware);
    std::vector<std::string> arguments = {"/c", "/f", file};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << result.out;
    const std::vector<std::string> lines = test::log_lines(result.out);
    std::vector<std::string> expected = c.last_lines;
    for (std::string& line : expected) {
      const std::string::size_type at = line.find("%FILE%");
      if (at != std::string::npos) line.replace(at, 6, file);
    }
    ASSERT_GE(lines.size(), expected.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected)
        << c.name;
    const auto m = machine();
    EXPECT_EQ(m->history_count, 0u) << c.name;
    EXPECT_EQ(m->counters.bsl_entries, 0u) << c.name;
    EXPECT_EQ(m->counters.exchanges, c.exchanges) << c.name;
  }
}

}  // namespace
