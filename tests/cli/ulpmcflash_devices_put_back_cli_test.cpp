// Devices an interrupted run left disabled are put back by the next run that talks to the EC,
// from the record the tool keeps in ProgramData; and a disable that took effect but reported a
// failure is undone like the others. Runs of ulpmcflash as processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sim_machine.h"
#include "support/switch_history.h"
#include "support/messages.h"

namespace {

using test::B1;
using test::B2;
using test::count_of;
using test::off;
using test::on;
using test::ProcessResult;
using test::Switch;
using test::TP;
using test::wait_for_output;

const std::string kSample25 = std::string(SAMPLES_DIR) + "/ulpmc_fw_2_5.txt";
const std::vector<std::string> kNoRecord = {"(no record)"};
const std::string kLeftBehind =
    test::logged("WARNING", kMsgLeftDisabled, "battery 1, battery 2, touch panel", kMsgEnablingThemAgain);

class DevicesPutBack : public test::SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    create_machine(sim::kBoardTessel6);
    install_driver();
  }

  ProcessResult run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ULPMCFLASH_BIN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_process(argv, work_dir_.path());
  }

  // A flash with the touch panel, killed with SIGKILL while its three devices are out of service.
  void kill_a_flash_with_the_devices_disabled() {
    change_machine([](sim::Machine& m) { m.virtual_clock = 0; });
    test::RunningProcess process = test::start_process({ULPMCFLASH_BIN, "/t", "/f", kSample25}, work_dir_.path());
    ASSERT_GT(process.pid, 0);
    ASSERT_TRUE(wait_for_output(process, test::fill(kMsgTry, 1, 5)));
    ASSERT_EQ(::kill(process.pid, SIGKILL), 0);
    ASSERT_EQ(test::finish_process(process).signal, SIGKILL);
    const auto killed = machine();
    for (const std::uint32_t device : {B1, B2, TP}) ASSERT_EQ(killed->devices[device].enabled, 0u) << device;
    ASSERT_EQ(test::recorded_devices(sim_dir()), (std::vector<std::string>{"battery 1", "battery 2", "touch panel"}));
    change_machine([](sim::Machine& m) {
      m.virtual_clock = 1;
      sim::machine_reset_counters(m);
    });
  }

  void expect_every_device_enabled() const {
    const auto m = machine();
    for (std::uint32_t d = 0; d < sim::kDeviceCount; ++d) EXPECT_EQ(m->devices[d].enabled, m->devices[d].present) << d;
  }

  test::TempDir work_dir_;
};

struct NextRun {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<Switch> switches;  // after the three recorded devices are enabled
};
void PrintTo(const NextRun& c, std::ostream* out) { *out << c.name; }

class NextRunTest : public DevicesPutBack, public ::testing::WithParamInterface<NextRun> {};

// Whatever the next run is asked to do, it first enables every device the killed run left.
TEST_P(NextRunTest, EnablesWhatAKilledRunLeftDisabled) {
  const NextRun& c = GetParam();
  kill_a_flash_with_the_devices_disabled();
  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (argument == "FW") argument = kSample25;
  }
  const ProcessResult result = run(arguments);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], kLeftBehind) << "before the first EC exchange";
  EXPECT_EQ(count_of(lines, kLeftBehind), 1u);
  std::vector<Switch> expected = {on(TP), on(B1), on(B2)};
  expected.insert(expected.end(), c.switches.begin(), c.switches.end());
  EXPECT_EQ(test::history_of(*machine()), expected);
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), kNoRecord);

  // The run after it finds nothing to put back.
  const ProcessResult again = run({"/v"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(count_of(test::log_lines(again.out), kLeftBehind), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, NextRunTest,
                         ::testing::Values(NextRun{"Version", {"/v"}, {}}, NextRun{"CheckOnly", {"/c", "/f", "FW"}, {}},
                                           NextRun{"WithoutBatteries", {"/b", "/f", "FW"}, {}},
                                           NextRun{"Flash", {"/f", "FW"}, {off(B1), off(B2), on(B1), on(B2)}},
                                           NextRun{"Usage", {}, {}}),
                         [](const ::testing::TestParamInfo<NextRun>& p) { return std::string(p.param.name); });

// Enabling needs administrator rights: a run without them says so and leaves the record for one
// that has them.
TEST_F(DevicesPutBack, WithoutRightsTheRecordWaitsForARunWithThem) {
  kill_a_flash_with_the_devices_disabled();
  change_machine([](sim::Machine& m) { m.elevated = 0; });
  ProcessResult result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(
      count_of(test::log_lines(result.out),
               test::logged("WARNING", kMsgLeftDisabled, "battery 1, battery 2, touch panel", kMsgRightsToEnableThem)),
      1u)
      << result.out;
  EXPECT_EQ(machine()->history_count, 0u);
  EXPECT_EQ(test::recorded_devices(sim_dir()), (std::vector<std::string>{"battery 1", "battery 2", "touch panel"}));

  change_machine([](sim::Machine& m) { m.elevated = 1; });
  result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(count_of(test::log_lines(result.out), kLeftBehind), 1u);
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), kNoRecord);
}

// A device that will not come back stays in the record, with "Manual enable required!", and the
// next run tries it again, naming it as one a run could not enable (no run was interrupted).
TEST_F(DevicesPutBack, ADeviceThatStaysDisabledStaysInTheRecord) {
  kill_a_flash_with_the_devices_disabled();
  change_machine([](sim::Machine& m) { m.devices[TP].enable_status = 5; });
  ProcessResult result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0);
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, test::logged("WARNING", kMsgUnableToEnable, "touch panel", 5)), 1u) << result.out;
  EXPECT_EQ(test::recorded_devices(sim_dir()), std::vector<std::string>{"touch panel"});
  EXPECT_EQ(machine()->devices[B1].enabled, 1u);
  EXPECT_EQ(machine()->devices[B2].enabled, 1u);

  // A flash meanwhile keeps it in the record beside its own devices, and leaves it there.
  result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(test::recorded_devices(sim_dir()), std::vector<std::string>{"touch panel"});

  change_machine([](sim::Machine& m) { m.devices[TP].enable_status = 0; });
  result = run({"/v"});
  EXPECT_EQ(count_of(test::log_lines(result.out),
                     test::logged("WARNING", kMsgNotEnabledBefore, "touch panel", kMsgEnablingThemAgain)),
            1u)
      << result.out;
  EXPECT_EQ(count_of(test::log_lines(result.out),
                     test::logged("WARNING", kMsgLeftDisabled, "touch panel", kMsgEnablingThemAgain)),
            0u);
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), kNoRecord);
}

// Only the names the tool writes count: anything else in the file switches nothing and is said.
TEST_F(DevicesPutBack, AStrangeRecordSwitchesOnlyTheDevicesItNames) {
  const std::string folder = sim_dir() + "/drive_c/ProgramData/ulpmcflash";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));  // closed to others, whatever the umask
  {
    std::ofstream record(test::device_record_path(sim_dir()), std::ios::binary);
    record << "battery 9\n../../windows\nbattery 1 and more\n\x01\x02\xff\n  battery 1\t\r\n"
           << std::string(9000, 'x') << "\ntouch panel\n";
  }
  const ProcessResult result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, test::logged("WARNING", kMsgLeftDisabled, "battery 1", kMsgEnablingThemAgain)), 1u)
      << result.out;
  EXPECT_EQ(test::history_of(*machine()), std::vector<Switch>{on(B1)}) << "the touch panel lies beyond 4096 bytes";
  EXPECT_EQ(test::recorded_devices(sim_dir()), kNoRecord);

  // A record that is no file cannot be read: said, and a flash stops before it touches a device.
  std::filesystem::create_directories(test::device_record_path(sim_dir()));
  const ProcessResult version = run({"/v"});
  EXPECT_EQ(version.exit_code, 0);
  const ProcessResult flash = run({"/f", kSample25});
  EXPECT_EQ(flash.exit_code, 8) << flash.out;
  const std::vector<std::string> flash_lines = test::log_lines(flash.out);
  ASSERT_GE(flash_lines.size(), 2u);
  EXPECT_EQ(flash_lines[flash_lines.size() - 2], test::logged("ERROR", kMsgNotDisabledWithoutRecord));
  EXPECT_EQ(flash_lines.back(), test::logged("ERROR", kMsgFlashingFailed, 8));
  EXPECT_EQ(test::history_of(*machine()), std::vector<Switch>{on(B1)});
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
}

// PnpSwitch.exe that disables the device and still reports a failure (as when Ctrl+C reaches the
// whole console group): the device is enabled again with the others.
struct TookEffect {
  const char* name;
  sim::Board board;
  const char* instance;  // the device whose disable "fails"
  std::vector<Switch> switches;
  std::string error;
};
void PrintTo(const TookEffect& c, std::ostream* out) { *out << c.name; }

class FailedDisableTest : public DevicesPutBack, public ::testing::WithParamInterface<TookEffect> {};

TEST_P(FailedDisableTest, IsUndoneToo) {
  const TookEffect& c = GetParam();
  create_machine(c.board);
  const std::string wrapper = work_dir_.write_file("PnpSwitch.exe", std::string("#!/bin/sh\n\"") + PNPSWITCH_BIN +
                                                                        "\" \"$@\"\nstatus=$?\n"
                                                                        "if [ \"$4\" = '" +
                                                                        c.instance +
                                                                        "' ] && [ \"$6\" = false ]; then exit 5; fi\n"
                                                                        "exit $status\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  const ProcessResult result = run({"/t", "/f", kSample25});
  EXPECT_EQ(result.exit_code, 8) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, c.error), 1u) << result.out;
  EXPECT_EQ(lines.back(), test::logged("ERROR", kMsgFlashingFailed, 8));
  EXPECT_EQ(test::history_of(*machine()), c.switches);
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), kNoRecord);
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, FailedDisableTest,
                         ::testing::Values(TookEffect{"FirstBattery",
                                                      sim::kBoardTessel8,
                                                      "ACPI\\PNP0C0A\\1",
                                                      {off(B1), on(B1)},
                                                      test::logged("ERROR", kMsgUnableToDisable, "battery 1", 5)},
                                           TookEffect{"SecondBattery",
                                                      sim::kBoardTessel6,
                                                      "ACPI\\PNP0C0A\\2",
                                                      {off(B1), off(B2), on(B1), on(B2)},
                                                      test::logged("ERROR", kMsgUnableToDisable, "battery 2", 5)},
                                           TookEffect{"TouchPanel",
                                                      sim::kBoardTessel6,
                                                      "ACPI\\SYNP1000\\4&381EF81D&0",
                                                      {off(B1), off(B2), off(TP), on(TP), on(B1), on(B2)},
                                                      test::logged("ERROR", kMsgUnableToDisable, "touch panel", 5)}),
                         [](const ::testing::TestParamInfo<TookEffect>& p) { return std::string(p.param.name); });

// A disabling PnpSwitch.exe ended by a signal after it switched the device off, with the command
// interpreter that ran it (as a signal to the whole tree of processes ends both), may have
// switched it: the device is enabled again with the others, and leaves the record only once it is
// back.
TEST_F(DevicesPutBack, ADisableEndedByASignalIsUndone) {
  const std::string wrapper = work_dir_.write_file(
      "PnpSwitch.exe",
      std::string("#!/bin/sh\n\"") + PNPSWITCH_BIN +
          "\" \"$@\"\nstatus=$?\nif [ \"$4\" = 'ACPI\\PNP0C0A\\2' ] && [ \"$6\" = false ]; then\n"
          "  case \"$(cat /proc/$PPID/comm)\" in sh|dash) kill -KILL $PPID;; esac\n  kill -KILL $$\nfi\n"
          "exit $status\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 8) << result.out;
  std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, test::logged("ERROR", kMsgUnableToDisable, "battery 2", 137)), 1u) << result.out;
  EXPECT_EQ(lines.back(), test::logged("ERROR", kMsgFlashingFailed, 8));
  EXPECT_EQ(test::history_of(*machine()), (std::vector<Switch>{off(B1), off(B2), on(B1), on(B2)}));
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), kNoRecord);
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);

  // When it cannot be enabled either, it stays in the record for the next run.
  create_machine(sim::kBoardTessel6, [](sim::Machine& m) { m.devices[B2].enable_status = 5; });
  result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 8) << result.out;
  EXPECT_EQ(machine()->devices[B2].enabled, 0u);
  EXPECT_EQ(test::recorded_devices(sim_dir()), std::vector<std::string>{"battery 2"});
}

// A Ctrl+C (SIGINT) that reaches the tool while PnpSwitch.exe runs is held like any other in the
// update: said once, and the flash goes on to its end.
TEST_F(DevicesPutBack, ACtrlCWhileADeviceIsSwitchedIsHeld) {
  create_machine(sim::kBoardTessel8);
  const std::string started = work_dir_.path() + "/switching";
  const std::string release = work_dir_.path() + "/release";
  const std::string wrapper = work_dir_.write_file(
      "PnpSwitch.exe", std::string("#!/bin/sh\n\"") + PNPSWITCH_BIN +
                           "\" \"$@\"\nstatus=$?\nif [ \"$6\" = false ]; then\n" + "  : >'" + started +
                           "'\n  while [ ! -e '" + release + "' ]; do sleep 0.01; done\nfi\n" + "exit $status\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  test::RunningProcess process = test::start_process({ULPMCFLASH_BIN, "/f", kSample25}, work_dir_.path());
  ASSERT_GT(process.pid, 0);
  // A guard against a hang, not a timing assertion.
  for (int waited = 0; waited < 6000 && !std::filesystem::exists(started); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(started)) << test::output_so_far(process);
  ASSERT_EQ(::kill(process.pid, SIGINT), 0);
  std::ofstream(release).close();
  const ProcessResult result = test::finish_process(process);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, test::logged("WARNING", kMsgUpdateInProgress)), 1u) << result.out;
  EXPECT_EQ(lines.back(), test::logged("INFO", kMsgFlashingSucceeded));
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), kNoRecord);
}

}  // namespace
