// Disabling and enabling devices through the PnpSwitch.exe stand-in on PATH: which commands ran,
// in which order (the simulated machine's switch history), and the log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ec/ec_channel.h"
#include "app/options.h"
#include "readiness/device_switching.h"
#include "readiness/device_tool.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/switch_history.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;

using test::B0;
using test::B1;
using test::B2;
using test::history_of;
using test::off;
using test::on;
using test::recorded_devices;
using test::Switch;
using test::TP;

// Both appear when /b is given, one for each phase. Log lines are compared in order, so an error
// from the disabling phase is expected between them.
const LogLine kSkipDisable = LOG_INFO_LINE(kMsgSkippingDisable);
const LogLine kSkipEnable = LOG_INFO_LINE(kMsgSkippingEnable);

using Configure = std::function<void(sim::Machine&)>;

// Leaves the machine as its board sets it up. It is also the default base of the two refuse
// helpers, so their base can be called without testing for an empty function.
Configure nothing() {
  return [](sim::Machine&) {};
}
// Builds the setup for an attached power pack. The returned function runs later, in
// create_machine, so it captures its arguments by copy. The charges decide the outcome only when
// the pack has a battery: (true, 10, 10) goes on and (true, 10, 9) stops with the message for 10,
// while (false, 0, 0) goes on despite its zero charges.
Configure power_pack(bool with_battery, uint16_t internal_soc = 50, uint16_t external_soc = 50) {
  return [=](sim::Machine& m) {
    m.registers.accessory_id = 1;
    m.registers.charging_status = with_battery ? 0x0200 : 0;
    m.registers.internal_soc = internal_soc;
    m.registers.external_soc = external_soc;
  };
}
// Makes the tool answer `status` when asked to disable the device. `base` runs first and the
// refusal is laid over it, so a case can combine a power pack with a refusing battery.
Configure refuse_disable(uint32_t device, int32_t status, Configure base = nothing()) {
  return [=](sim::Machine& m) {
    base(m);
    m.devices[device].disable_status = status;
  };
}
// Enabling the device gives `status`; with `refusals` not 0 only that many times, then it works.
Configure refuse_enable(uint32_t device, int32_t status, Configure base = nothing(), uint32_t refusals = 0) {
  return [=](sim::Machine& m) {
    // The base runs before this device's own fields are set, so nested calls work from the inside
    // out. In EveryEnablingFails the power pack comes first, then status 8 for B1, then status 7
    // for B0.
    base(m);
    m.devices[device].enable_status = status;
    m.devices[device].enable_refusals = refusals;
  };
}

// A function despite its constant-like name. It builds the warning logged before a new attempt. A
// device that fails all three attempts gives two of these and then one kMsgUnableToEnable; one
// that works on the third gives just the two.
LogLine kRetryEnable(const std::string& device, int status) {
  return LOG_WARNING_LINE(test::fill(kMsgEnablingFailed, device, status));
}

// One row of the table: the machine, the extra arguments and all that must be seen afterwards. The
// two phases have separate switch lists because the history is checked once after disabling and
// again after enabling.
struct SwitchCase {
  const char* name;
  sim::Board board;
  Configure configure;
  std::vector<std::string> args;
  // kGoOn when no disabling was refused, also when /b left nothing to switch; kAbandon when a
  // device refused; kStop when the batteries were too low to begin.
  SwitchOutcome outcome;
  std::vector<Switch> disabling;  // switches of the disabling phase
  std::vector<Switch> enabling;   // switches of the enabling phase (not run after kStop)
  std::vector<LogLine> lines;     // lines other than TRACE, both phases
  // Must be in ascending device number, the order in which the test collects them. It is also what
  // the record must still hold at the end.
  std::vector<uint32_t> left_disabled;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

// Runs one table row through both phases on a simulated machine. The SwitchRecord that
// disable_devices fills is the one enable_devices works from, so the phases are tested together
// and in that order.
class DeviceSwitchingTest : public test::SimMachineTest, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  // The pointers lead into the caller's strings, so `args` must outlive the result and must not be
  // changed or grown while it is in use. It is taken by non-const reference because argv needs
  // writable char pointers.
  std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null that a C argv has; it is not counted in argc.
    argv.push_back(nullptr);
    return argv;
  }
};

TEST_P(DeviceSwitchingTest, SwitchesTheBoardsDevicesInOrder) {
  const SwitchCase& c = GetParam();
  create_machine(c.board, c.configure);
  std::vector<std::string> args = {"ulpmcflash", "/f", "fw.txt"};
  // The case's own arguments follow a fixed program name and firmware file, so the choice of
  // devices is read from a whole command line.
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Taken only after the insert above: growing the vector may move the strings and leave earlier
  // pointers dangling.
  std::vector<char*> argv = argv_of(args);
  // Counted from `args`, not `argv`, which is one longer for its null: with {"/t"} argc is 4 and
  // argv has 5 entries.
  const int argc = static_cast<int>(args.size());

  LogCapture log;
  SwitchRecord record = {};
  // An ASSERT, since after a wrong outcome the enabling phase would work from a record the case
  // does not describe.
  ASSERT_EQ(disable_devices(read_options(argc, argv.data()).devices, c.board, record), c.outcome);
  EXPECT_EQ(history_of(*machine()), c.disabling);
  // Every device due was recorded before the first was touched (those after a refused one leave
  // the record again); no record when nothing was touched.
  std::vector<std::uint32_t> due;
  // A refused device counts as due, one after it does not. With battery 2 refusing on the Tessel6,
  // batteries 1 and 2 are due and the touch panel is left out although /t asked for it.
  for (const Switch& s : c.disabling) due.push_back(s.device);
  // The cases list devices in switching order; the recorded labels are compared in order of device
  // number.
  std::sort(due.begin(), due.end());
  EXPECT_EQ(test::recorded_devices(sim_dir()),
            due.empty() ? std::vector<std::string>{"(no record)"} : test::labels_of(due));

  // The front end enables devices after kGoOn and kAbandon, never after kStop (nothing touched).
  if (c.outcome != SwitchOutcome::kStop) enable_devices(read_options(argc, argv.data()).devices, record);
  // The history is not reset between the phases, so the final one is the disabling switches
  // followed by the enabling ones.
  std::vector<Switch> all = c.disabling;
  all.insert(all.end(), c.enabling.begin(), c.enabling.end());
  // Fetched after the enabling phase, so the history, the sleep counter and the device states
  // below all include it.
  const std::unique_ptr<sim::Machine> after = machine();
  EXPECT_EQ(history_of(*after), all);
  EXPECT_EQ(log.without_trace(), c.lines);
  // One TRACE command line per switch, nothing else at TRACE.
  EXPECT_EQ(log.messages(el::Level::Trace).size(), all.size());
  // A second second apart from the first: one second before each new enabling attempt.
  std::uint64_t retries = 0;
  // rfind with position 0 can match only at the start, so this is a prefix test. It picks out the
  // retry warnings and relies on kMsgEnablingFailed starting with that word. EveryEnablingFails
  // has two for each of two batteries, so 4000 ms of sleep are expected.
  for (const LogLine& line : c.lines) retries += line.message.rfind("Enabling ", 0) == 0 ? 1u : 0u;
  EXPECT_EQ(after->counters.slept_ms, 1000u * retries);

  std::vector<uint32_t> disabled;
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
    // A device the board does not have may also read as not enabled, so only present ones count as
    // left disabled.
    if (after->devices[d].present != 0 && after->devices[d].enabled == 0) disabled.push_back(d);
  }
  EXPECT_EQ(disabled, c.left_disabled);
  // What did not come back stays in the record for the next run; the record goes when all did.
  EXPECT_EQ(test::recorded_devices(sim_dir()),
            c.left_disabled.empty() ? std::vector<std::string>{"(no record)"} : test::labels_of(c.left_disabled));
}

// Rows fill SwitchCase by position, so a field added or moved there must be added or moved in
// every row. A second argument to on or off is the tool's exit status; without one the switch
// worked. Batteries go off before the touch panel, and the panel comes back first, then the
// batteries in the same order as they went off. After a refusal no further device is disabled, but
// the refused one is enabled again with the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSwitchingTest,
    ::testing::Values(
        SwitchCase{
            "Tessel8Alone", sim::kBoardTessel8, nothing(), {}, SwitchOutcome::kGoOn, {off(B1)}, {on(B1)}, {}, {}},
        SwitchCase{"Tessel6",
                   sim::kBoardTessel6,
                   nothing(),
                   {},
                   SwitchOutcome::kGoOn,
                   {off(B1), off(B2)},
                   {on(B1), on(B2)},
                   {},
                   {}},
        SwitchCase{"Corvo8WithoutPowerPack",
                   sim::kBoardCorvo8,
                   nothing(),
                   {},
                   SwitchOutcome::kGoOn,
                   {off(B0)},
                   {on(B0)},
                   {},
                   {}},
        SwitchCase{"Corvo8PowerPackWithoutBattery",
                   sim::kBoardCorvo8,
                   power_pack(false, 0, 0),
                   {},
                   SwitchOutcome::kGoOn,
                   {off(B0), off(B1)},
                   {on(B0), on(B1)},
                   {},
                   {}},
        SwitchCase{"Corvo8PowerPackWithBattery",
                   sim::kBoardCorvo8,
                   power_pack(true, 10, 10),
                   {},
                   SwitchOutcome::kGoOn,
                   {off(B0), off(B1)},
                   {on(B0), on(B1)},
                   {},
                   {}},
        SwitchCase{"Corvo8LowBatteryStops",
                   sim::kBoardCorvo8,
                   power_pack(true, 10, 9),
                   {"/t"},
                   SwitchOutcome::kStop,
                   {},
                   {},
                   {LOG_ERROR_LINE(test::fill(kMsgExternalSocLow, 10)), LOG_ERROR_LINE(kMsgBatteryTooLow)},
                   {}},
        SwitchCase{"TouchPanelAfterBatteriesAndBeforeThemAgain",
                   sim::kBoardTessel8,
                   nothing(),
                   {"/t"},
                   SwitchOutcome::kGoOn,
                   {off(B1), off(TP)},
                   {on(TP), on(B1)},
                   {},
                   {}},
        SwitchCase{"Corvo8WithPowerPackAndTouchPanel",
                   sim::kBoardCorvo8,
                   power_pack(true),
                   {"/t"},
                   SwitchOutcome::kGoOn,
                   {off(B0), off(B1), off(TP)},
                   {on(TP), on(B0), on(B1)},
                   {},
                   {}},
        SwitchCase{"SkipBatteriesWithTouchPanel",
                   sim::kBoardCorvo8,
                   power_pack(true, 0, 0),
                   {"/b", "/t"},
                   SwitchOutcome::kGoOn,
                   {off(TP)},
                   {on(TP)},
                   {kSkipDisable, kSkipEnable},
                   {}},
        SwitchCase{"SkipBatteriesAlone",
                   sim::kBoardTessel6,
                   nothing(),
                   {"/b"},
                   SwitchOutcome::kGoOn,
                   {},
                   {},
                   {kSkipDisable, kSkipEnable},
                   {}},
        // A refused disable may have taken effect all the same: the undo enables that device too.
        SwitchCase{"Tessel8BatteryRefusesAbandons",
                   sim::kBoardTessel8,
                   refuse_disable(B1, 13),
                   {"/t"},
                   SwitchOutcome::kAbandon,
                   {off(B1, 13)},
                   {on(B1)},
                   {LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "battery 1", 13))},
                   {}},
        SwitchCase{"Corvo8Battery0RefusesAbandons",
                   sim::kBoardCorvo8,
                   refuse_disable(B0, 21, power_pack(true)),
                   {},
                   SwitchOutcome::kAbandon,
                   {off(B0, 21)},
                   {on(B0)},
                   {LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "battery 0", 21))},
                   {}},
        SwitchCase{"Tessel6Battery2RefusesAbandons",
                   sim::kBoardTessel6,
                   refuse_disable(B2, 13),
                   {"/t"},
                   SwitchOutcome::kAbandon,
                   {off(B1), off(B2, 13)},
                   {on(B1), on(B2)},
                   {LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "battery 2", 13))},
                   {}},
        SwitchCase{"Corvo8PowerPackBatteryRefusesAbandons",
                   sim::kBoardCorvo8,
                   refuse_disable(B1, 9, power_pack(true)),
                   {},
                   SwitchOutcome::kAbandon,
                   {off(B0), off(B1, 9)},
                   {on(B0), on(B1)},
                   {LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "battery 1", 9))},
                   {}},
        SwitchCase{"TouchPanelRefusesAbandons",
                   sim::kBoardTessel6,
                   refuse_disable(TP, 5),
                   {"/t"},
                   SwitchOutcome::kAbandon,
                   {off(B1), off(B2), off(TP, 5)},
                   {on(TP), on(B1), on(B2)},
                   {LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "touch panel", 5))},
                   {}},
        SwitchCase{"TouchPanelRefusesWithBatteriesSkipped",
                   sim::kBoardTessel8,
                   refuse_disable(TP, 5),
                   {"/t", "/b"},
                   SwitchOutcome::kAbandon,
                   {off(TP, 5)},
                   {on(TP)},
                   {kSkipDisable, LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "touch panel", 5)), kSkipEnable},
                   {}},
        SwitchCase{"FailedBatteryEnablingGoesOn",
                   sim::kBoardTessel6,
                   refuse_enable(B1, 4),
                   {},
                   SwitchOutcome::kGoOn,
                   {off(B1), off(B2)},
                   {on(B1, 4), on(B1, 4), on(B1, 4), on(B2)},
                   {kRetryEnable("battery 1", 4), kRetryEnable("battery 1", 4),
                    LOG_WARNING_LINE(test::fill(kMsgUnableToEnable, "battery 1", 4))},
                   {B1}},
        SwitchCase{"FailedTouchPanelEnablingGoesOn",
                   sim::kBoardCorvo8,
                   refuse_enable(TP, 6),
                   {"/t"},
                   SwitchOutcome::kGoOn,
                   {off(B0), off(TP)},
                   {on(TP, 6), on(TP, 6), on(TP, 6), on(B0)},
                   {kRetryEnable("touch panel", 6), kRetryEnable("touch panel", 6),
                    LOG_WARNING_LINE(test::fill(kMsgUnableToEnable, "touch panel", 6))},
                   {TP}},
        SwitchCase{"EveryEnablingFails",
                   sim::kBoardCorvo8,
                   refuse_enable(B0, 7, refuse_enable(B1, 8, power_pack(true))),
                   {},
                   SwitchOutcome::kGoOn,
                   {off(B0), off(B1)},
                   {on(B0, 7), on(B0, 7), on(B0, 7), on(B1, 8), on(B1, 8), on(B1, 8)},
                   {kRetryEnable("battery 0", 7), kRetryEnable("battery 0", 7),
                    LOG_WARNING_LINE(test::fill(kMsgUnableToEnable, "battery 0", 7)), kRetryEnable("battery 1", 8),
                    kRetryEnable("battery 1", 8), LOG_WARNING_LINE(test::fill(kMsgUnableToEnable, "battery 1", 8))},
                   {B0, B1}},
        SwitchCase{"EnablingThatFailsTwiceThenWorks",
                   sim::kBoardTessel8,
                   refuse_enable(B1, 3, nothing(), 2),
                   {},
                   SwitchOutcome::kGoOn,
                   {off(B1)},
                   {on(B1, 3), on(B1, 3), on(B1)},
                   {kRetryEnable("battery 1", 3), kRetryEnable("battery 1", 3)},
                   {}}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string(p.param.name); });

// The whole error text that a failed search for the tool logs. A folder bearing the tool's name
// gives this same message.
const std::string kToolNotFound = test::fill(kMsgToolNotFound, "PnpSwitch.exe");

// Holds the tests that need their own steps rather than a table row: the exact command lines, the
// contents of the record, the search for the tool and single runs of it.
class DeviceToolTest : public test::SimMachineTest {
 protected:
  // The result points into `args`, so each test keeps its strings in a named vector for as long as
  // it uses argv.
  static std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // Left out of the count: the tests pass 2 for a program name and one option.
    argv.push_back(nullptr);
    return argv;
  }
};

TEST_F(DeviceToolTest, CommandLinesNameTheClassTheInstanceAndTheFlag) {
  create_machine(sim::kBoardCorvo8, power_pack(true));
  std::vector<std::string> args = {"ulpmcflash", "/t"};
  std::vector<char*> argv = argv_of(args);
  LogCapture log;
  SwitchRecord record = {};
  ASSERT_EQ(disable_devices(read_options(2, argv.data()).devices, kBoardCorvo8, record), SwitchOutcome::kGoOn);
  enable_devices(read_options(2, argv.data()).devices, record);
  // Ends just before the instance number, so both batteries share it: adding 0 or 1, the closing
  // quote and the flag completes the line.
  const std::string battery = "PnpSwitch.exe /c \"{72631e54-78a4-11d0-bcf7-00aa00b7b32a}\" /d \"ACPI\\PNP0C0A\\";
  // Ends after /e, so only true or false is left to add.
  const std::string touch =
      "PnpSwitch.exe /c \"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\" /d \"ACPI\\SYNP1000\\4&381EF81D&0\" /e ";
  // Filling the message with an empty string leaves its fixed text, to which the command is
  // appended; this holds as long as the placeholder stands at the end of the message.
  EXPECT_EQ(log.messages(el::Level::Trace),
            (std::vector<std::string>{test::fill(kMsgExecutingCommand, "") + battery + "0\" /e false",
                                      test::fill(kMsgExecutingCommand, "") + battery + "1\" /e false",
                                      test::fill(kMsgExecutingCommand, "") + touch + "false",
                                      test::fill(kMsgExecutingCommand, "") + touch + "true",
                                      test::fill(kMsgExecutingCommand, "") + battery + "0\" /e true",
                                      test::fill(kMsgExecutingCommand, "") + battery + "1\" /e true"}));
  // The log shows what was to be run, the history what reached the machine; both must give the
  // same six switches in the same order.
  EXPECT_EQ(history_of(*machine()), (std::vector<Switch>{off(B0), off(B1), off(TP), on(TP), on(B0), on(B1)}));
}

TEST_F(DeviceToolTest, RecordHoldsWhatWasToBeDisabledInOrder) {
  // The refusal comes at the second of three devices due, so the record has to show one disabled,
  // one refused and one never tried.
  create_machine(sim::kBoardTessel6, refuse_disable(B2, 3));
  std::vector<std::string> args = {"ulpmcflash", "/t"};
  std::vector<char*> argv = argv_of(args);
  LogCapture log;
  SwitchRecord record = {};
  // Preset values that disable_devices has to replace. If it added to the record instead, the
  // count would end at 4, and touch_panel would stay true though the panel was never reached.
  record.battery_count = 2;
  record.touch_panel = true;
  ASSERT_EQ(disable_devices(read_options(2, argv.data()).devices, kBoardTessel6, record), SwitchOutcome::kAbandon);
  // Battery 2 refused, and stays in the record to be enabled; the touch panel was never tried.
  EXPECT_EQ(record.battery_count, 2u);
  // The index is the position in the disabling order, not the battery's number: this board's first
  // entry is battery 1.
  EXPECT_EQ(record.batteries[0], kDeviceBattery1);
  EXPECT_EQ(record.batteries[1], kDeviceBattery2);
  EXPECT_FALSE(record.touch_panel);
}

// Without the tool no device could be put back, so none is taken out and nothing is recorded.
TEST_F(DeviceToolTest, MissingToolStopsBeforeAnySwitch) {
  create_machine(sim::kBoardTessel8);
  ::setenv("PATH", "/usr/bin:/bin", 1);  // the fixture restores PATH
  std::vector<std::string> args = {"ulpmcflash", "/t"};
  std::vector<char*> argv = argv_of(args);
  LogCapture log;
  SwitchRecord record = {};
  // kStop rather than kAbandon, as there is nothing to undo.
  EXPECT_EQ(disable_devices(read_options(2, argv.data()).devices, kBoardTessel8, record), SwitchOutcome::kStop);
  // lines() includes TRACE, so this also shows that no command line was logged, let alone run.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(kToolNotFound)}));
  EXPECT_EQ(record.battery_count, 0u);
  EXPECT_FALSE(record.touch_panel);
  // The search for the tool has to come before both the recording and the first switch, or one of
  // these two checks would fail.
  EXPECT_TRUE(history_of(*machine()).empty());
  EXPECT_EQ(recorded_devices(sim_dir()), std::vector<std::string>{"(no record)"});
}

// Found on the PATH, in the current directory, or beside the program (a stand-in for a tool
// copied there); a folder of that name is no tool, in the current directory as on the PATH, and
// a file that is no program is refused where it is found.
TEST_F(DeviceToolTest, ToolIsFoundWhereRunningItLooks) {
  create_machine(sim::kBoardTessel8);
  LogCapture log;
  // The PATH set up by the fixture leads to the tool, so this first search succeeds and logs no
  // error.
  EXPECT_TRUE(device_tool_found());
  ::setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_FALSE(device_tool_found());
  test::TempDir work;
  // The name matches but it is a directory, so a search that tested only for existence would
  // wrongly accept it.
  const std::string folder = work.path() + "/PnpSwitch.exe";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ::setenv("PATH", work.path().c_str(), 1);
  EXPECT_FALSE(device_tool_found());
  // One error for each of the two failed searches above; the successful one added none.
  EXPECT_EQ(log.messages(el::Level::Error), std::vector<std::string>(2, kToolNotFound));

  // The current directory: a folder there is passed over, for the one on the PATH.
  const std::filesystem::path saved = std::filesystem::current_path();
  // The current directory belongs to the whole process, so the old one is kept and put back
  // further down.
  std::filesystem::current_path(work.path());
  // PATH takes folders, so the file name is cut off the path of the built tool.
  const std::string tool_dir = std::filesystem::path(PNPSWITCH_BIN).parent_path().string();
  ::setenv("PATH", tool_dir.c_str(), 1);
  // Drops the two errors already checked, so that the list at the end holds only the three
  // searches that fail from here on.
  log.clear();
  EXPECT_TRUE(device_tool_found());
  ::setenv("PATH", "/usr/bin:/bin", 1);
  // The folder is still in the current directory, but now PATH offers nothing either: not found.
  EXPECT_FALSE(device_tool_found());
  // A file that is no program, in the current directory and on the PATH.
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  // Possible only once the folder of the same name is gone. PATH still lacks the tool, so the
  // refusal that follows must name the current folder as the place.
  work.write_file("PnpSwitch.exe", "not a program\n");
  EXPECT_FALSE(device_tool_found());
  // Leaves the directory with the unusable file, so the next search can meet that file only
  // through PATH and must name the search path instead.
  std::filesystem::current_path(saved);
  ::setenv("PATH", work.path().c_str(), 1);
  EXPECT_FALSE(device_tool_found());
  EXPECT_EQ(
      log.messages(el::Level::Error),
      (std::vector<std::string>{kToolNotFound, test::fill(kMsgToolNotAProgram, "PnpSwitch.exe", kPlaceCurrentFolder),
                                test::fill(kMsgToolNotAProgram, "PnpSwitch.exe", kPlaceSearchPath)}));
}

// A disable whose tool never started (cmd's 9009 for a program it cannot find) touched nothing:
// it is not undone, leaves the record, and never asks for a manual enable.
TEST_F(DeviceToolTest, DisableThatNeverStartedIsNotUndone) {
  // 9009 is what cmd returns for a program it cannot find, 127 what a POSIX shell returns; both
  // must be read as the tool not having run. Each pass starts with a new machine, log and record.
  for (const std::int32_t never_started : {9009, 127}) {
    create_machine(sim::kBoardTessel6, refuse_disable(B2, never_started));
    std::vector<std::string> args = {"ulpmcflash", "/t"};
    std::vector<char*> argv = argv_of(args);
    const DeviceChoice choice = read_options(2, argv.data()).devices;
    LogCapture log;
    SwitchRecord record = {};
    ASSERT_EQ(disable_devices(choice, kBoardTessel6, record), SwitchOutcome::kAbandon);
    // Compare a refusal with status 3 or 13, where battery 2 stays in the record to be enabled.
    // Here it is dropped and only battery 1 is left to put back.
    EXPECT_EQ(record.battery_count, 1u);
    EXPECT_EQ(record.batteries[0], kDeviceBattery1);
    EXPECT_FALSE(record.touch_panel);
    // The record on disk must agree with the one in memory already before enabling, since a later
    // run would go by it.
    EXPECT_EQ(recorded_devices(sim_dir()), std::vector<std::string>{"battery 1"});
    enable_devices(choice, record);
    // The failed attempt at battery 2 is in the history with its status, but no enabling of it
    // follows.
    EXPECT_EQ(history_of(*machine()), (std::vector<Switch>{off(B1), off(B2, never_started), on(B1)}));
    // The status is appended as text to a message filled with an empty string. This one error must
    // be all: a further line asking for battery 2 to be enabled by hand would make the comparison
    // fail.
    EXPECT_EQ(log.without_trace(),
              (std::vector<LogLine>{
                  LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "battery 2", "") + std::to_string(never_started))}));
    EXPECT_EQ(recorded_devices(sim_dir()), std::vector<std::string>{"(no record)"});
  }
}

TEST_F(DeviceToolTest, ExitStatusOfTheToolIsReturned) {
  create_machine(sim::kBoardTessel8, refuse_enable(B1, 42));
  LogCapture log;
  // The last argument is the state wanted: true enables, false disables. The history below holds
  // this failed enabling just once, so the repeated attempts belong to enable_devices and not to
  // this call.
  EXPECT_EQ(run_device_tool("{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", "ACPI\\PNP0C0A\\1", true).status, 42);
  // The refusal was set for enabling only, so disabling the same device works.
  EXPECT_EQ(run_device_tool("{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", "ACPI\\PNP0C0A\\1", false).status, 0);
  // A device the machine does not have: the stand-in's ERROR_FILE_NOT_FOUND.
  const DeviceToolRun absent = run_device_tool("{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", "ACPI\\PNP0C0A\\0", false);
  EXPECT_EQ(absent.status, 2);
  // The tool ran and answered with an error. That differs from 9009 or 127, and `started` is what
  // tells the two apart.
  EXPECT_TRUE(absent.started);
  EXPECT_EQ(history_of(*machine()), (std::vector<Switch>{on(B1, 42), off(B1), off(B0, 2)}));
  // A status other than 0 is only returned; the warnings and errors about it come from the
  // callers, which know the device's name and whether another attempt follows.
  EXPECT_TRUE(log.without_trace().empty());
}

TEST_F(DeviceToolTest, CommandLineThatWouldBeCutIsNotRun) {
  create_machine(sim::kBoardTessel8);
  // Already too long by itself, before the class, the quotes and the flag are added. A shortened
  // line could name another device or lose its flag, so it must be refused whole.
  const std::string long_path(2100, 'A');
  LogCapture log;
  const DeviceToolRun run = run_device_tool("{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", long_path.c_str(), false);
  // No exit status exists for a tool that was not run, so -1 takes its place and `started` is
  // false.
  EXPECT_EQ(run.status, -1);
  EXPECT_FALSE(run.started);
  // The length is checked before the command is logged, so a command that is not run leaves no
  // TRACE line, only the error.
  EXPECT_EQ(log.messages(el::Level::Trace).size(), 0u);
  EXPECT_EQ(log.messages(el::Level::Error).size(), 1u);
  EXPECT_TRUE(history_of(*machine()).empty());
}

TEST_F(DeviceToolTest, UnknownBoardModelDisablesNothing) {
  create_machine(sim::kBoardTessel8);
  std::vector<std::string> args = {"ulpmcflash", "/t"};
  std::vector<char*> argv = argv_of(args);
  LogCapture log;
  SwitchRecord record = {};
  // The machine is a Tessel8, but the devices are chosen by the model passed in. With kBoardNone
  // no list of devices applies, so it stops although /t was given.
  EXPECT_EQ(disable_devices(read_options(2, argv.data()).devices, kBoardNone, record), SwitchOutcome::kStop);
  // The message carries the model number as passed, here 0 for kBoardNone.
  EXPECT_EQ(log.without_trace(), (std::vector<LogLine>{LOG_ERROR_LINE(test::fill(kMsgUnknownBoard, 0))}));
  EXPECT_TRUE(history_of(*machine()).empty());
}

}  // namespace
