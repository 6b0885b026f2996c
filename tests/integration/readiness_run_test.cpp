// The readiness steps inside a whole run of the tool (in-process) on the simulated machine: the
// driver gate before the file, the devices switched once around all update runs, and what a
// failed switch does to the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "ec/ec_channel.h"
#include "host/pe_version_file.h"
#include "host/sim_state.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/switch_history.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;
using test::recorded_devices;

const std::string kFirmware = std::string(SAMPLES_DIR) + "/ulpmc_fw_2_5.txt";

using test::B0;
using test::B1;
using test::B2;
using test::off;
using test::on;
using test::Switch;
using test::TP;

class ReadinessRunTest : public test::SimMachineTest {
 protected:
  int run(std::vector<std::string> args) { return run_tool(std::move(args)); }

  std::vector<Switch> history() const { return test::history_of(*machine()); }

  // The last `n` lines other than TRACE.
  static std::vector<LogLine> last_lines(const LogCapture& log, std::size_t n) {
    const std::vector<LogLine> lines = log.without_trace();
    return std::vector<LogLine>(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
  }

  static bool logged_starting_with(const LogCapture& log, const std::string& prefix) {
    for (const LogLine& line : log.lines()) {
      if (line.message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(ReadinessRunTest, DevicesAreSwitchedOnceAroundAllUpdateRuns) {
  create_machine(sim::kBoardCorvo8, [](sim::Machine& m) {
    m.registers.accessory_id = 1;
    m.registers.charging_status = 0x0200;
  });
  install_driver({{1, 0, 0, 0}});
  LogCapture log;
  EXPECT_EQ(run({"/t", "/f", kFirmware, "/n", "2"}), 0);
  EXPECT_EQ(history(), (std::vector<Switch>{off(B0), off(B1), off(TP), on(TP), on(B0), on(B1)}));
  EXPECT_EQ(machine()->counters.bsl_entries, 2u);
  EXPECT_EQ(last_lines(log, 1), (std::vector<LogLine>{LOG_INFO_LINE(test::fill(kMsgTestComplete, 0))}));
}

TEST_F(ReadinessRunTest, RefusedSecondBatteryAbandonsTheUpdateAndEnablesBoth) {
  create_machine(sim::kBoardTessel6, [](sim::Machine& m) { m.devices[B2].disable_status = 13; });
  LogCapture log;
  EXPECT_EQ(run({"/f", kFirmware, "/d", "/t", "/n", "3"}), 8);
  // The refused disable may have taken effect all the same: battery 2 is enabled too.
  EXPECT_EQ(history(), (std::vector<Switch>{off(B1), off(B2, 13), on(B1), on(B2)}));
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
  EXPECT_EQ(last_lines(log, 2), (std::vector<LogLine>{LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "battery 2", 13)),
                                                      LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 8))}));
  EXPECT_FALSE(logged_starting_with(log, "Test mode activated"));
}

TEST_F(ReadinessRunTest, FailedReadinessStopsBeforeAnySwitch) {
  create_machine(sim::kBoardCorvo8, [](sim::Machine& m) {
    m.registers.accessory_id = 1;
    m.registers.charging_status = 0x0200;
    m.registers.internal_soc = 5;
  });
  LogCapture log;
  EXPECT_EQ(run({"/d", "/f", kFirmware, "/t"}), 8);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
  EXPECT_EQ(last_lines(log, 3),
            (std::vector<LogLine>{LOG_ERROR_LINE(test::fill(kMsgInternalSocLow, 10)), LOG_ERROR_LINE(kMsgBatteryTooLow),
                                  LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 8))}));
}

const std::string kToolNotFound = test::fill(kMsgToolNotFound, "PnpSwitch.exe");

// Without PnpSwitch.exe the flash and the check stop with 8 before anything is switched or
// recorded; a check that switches nothing needs no tool.
TEST_F(ReadinessRunTest, MissingDeviceToolStopsBeforeAnySwitch) {
  create_machine(sim::kBoardTessel8);
  ::setenv("PATH", "/usr/bin:/bin", 1);  // the fixture restores PATH
  LogCapture log;
  EXPECT_EQ(run({"/d", "/f", kFirmware}), 8);
  EXPECT_EQ(last_lines(log, 2),
            (std::vector<LogLine>{LOG_ERROR_LINE(kToolNotFound), LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 8))}));
  log.clear();
  EXPECT_EQ(run({"/d", "/c", "/f", kFirmware}), 8);
  EXPECT_EQ(last_lines(log, 2),
            (std::vector<LogLine>{LOG_ERROR_LINE(kToolNotFound), LOG_ERROR_LINE(test::fill(kMsgCheckFailed, 8))}));
  log.clear();
  EXPECT_EQ(run({"/d", "/b", "/c", "/f", kFirmware}), 0);
  EXPECT_FALSE(log.contains(el::Level::Error, kToolNotFound));
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
  EXPECT_EQ(recorded_devices(sim_dir()), std::vector<std::string>{"(no record)"});
}

struct EnablingCase {
  const char* name;
  std::function<void(sim::Machine&)> configure;  // on a Tessel8/10
  std::vector<std::string> arguments;            // FW: the sample firmware
  int code;
  std::vector<LogLine> last;        // the last lines other than TRACE
  std::vector<std::string> record;  // what the record names afterwards
  std::uint32_t bsl_entries;
};

void PrintTo(const EnablingCase& c, std::ostream* out) { *out << c.name; }

class EnablingRunTest : public ReadinessRunTest, public ::testing::WithParamInterface<EnablingCase> {};

// A flash that worked but left a device it switched off disabled ends with 11, not as a success,
// and the record keeps the device for the next run; a failed flash keeps its own code.
TEST_P(EnablingRunTest, ADeviceLeftDisabledDecidesTheEnd) {
  const EnablingCase& c = GetParam();
  create_machine(sim::kBoardTessel8, c.configure);
  install_driver({{1, 0, 0, 0}});
  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (argument == "FW") argument = kFirmware;
  }
  LogCapture log;
  EXPECT_EQ(run(arguments), c.code);
  EXPECT_EQ(last_lines(log, c.last.size()), c.last);
  EXPECT_EQ(recorded_devices(sim_dir()), c.record);
  EXPECT_EQ(machine()->counters.bsl_entries, c.bsl_entries);
}

const LogLine kRetryB1 = LOG_WARNING_LINE(test::fill(kMsgEnablingFailed, "battery 1", 4));
const LogLine kGiveUpB1 = LOG_WARNING_LINE(test::fill(kMsgUnableToEnable, "battery 1", 4));

INSTANTIATE_TEST_SUITE_P(
    Cases, EnablingRunTest,
    ::testing::Values(
        EnablingCase{
            "RefusedThrice",
            [](sim::Machine& m) { m.devices[B1].enable_status = 4; },
            {"/f", "FW"},
            11,
            {kRetryB1, kRetryB1, kGiveUpB1, LOG_ERROR_LINE(test::fill(kMsgFlashedDevicesLeft, "battery 1", 11))},
            {"battery 1"},
            1},
        EnablingCase{"RefusedTwiceThenEnabled",
                     [](sim::Machine& m) {
                       m.devices[B1].enable_status = 4;
                       m.devices[B1].enable_refusals = 2;
                     },
                     {"/f", "FW"},
                     0,
                     {kRetryB1, kRetryB1, LOG_INFO_LINE(kMsgFlashingSucceeded)},
                     {"(no record)"},
                     1},
        EnablingCase{"BatteryAndTouchPanel",
                     [](sim::Machine& m) {
                       m.devices[B1].enable_status = 4;
                       m.devices[TP].enable_status = 5;
                     },
                     {"/t", "/f", "FW"},
                     11,
                     {LOG_WARNING_LINE(test::fill(kMsgUnableToEnable, "touch panel", 5)), kRetryB1, kRetryB1, kGiveUpB1,
                      LOG_ERROR_LINE(test::fill(kMsgFlashedDevicesLeft, "battery 1, touch panel", 11))},
                     {"battery 1", "touch panel"},
                     1},
        // Test mode ends with the last run's code: a last run that worked, with its device lost, ends with 11.
        EnablingCase{"TestMode",
                     [](sim::Machine& m) { m.devices[B1].enable_status = 4; },
                     {"/f", "FW", "/n", "2"},
                     11,
                     {kGiveUpB1, LOG_INFO_LINE(test::fill(kMsgTestComplete, 0)),
                      LOG_ERROR_LINE(test::fill(kMsgFlashedDevicesLeft, "battery 1", 11))},
                     {"battery 1"},
                     2},
        // The flash's own failure says more than the device.
        EnablingCase{"FailedFlashKeepsItsCode",
                     [](sim::Machine& m) {
                       m.devices[B1].enable_status = 4;
                       m.faults[sim::kFaultIoctlFailure] = test::fault(3, 1000);  // after the version reads
                     },
                     {"/f", "FW"},
                     7,
                     {kGiveUpB1, LOG_ERROR_LINE(test::fill(kMsgFlashingFailed, 7))},
                     {"battery 1"},
                     0}),
    [](const ::testing::TestParamInfo<EnablingCase>& p) { return std::string(p.param.name); });

struct DriverRunCase {
  const char* name;
  bool installed;
  sim::VersionQuad product;
  std::vector<std::string> args;
  int code;
  bool usage_printed;
};
void PrintTo(const DriverRunCase& c, std::ostream* out) { *out << c.name; }

class DriverGateRunTest : public ReadinessRunTest, public ::testing::WithParamInterface<DriverRunCase> {};

// The gate runs after the EC version lines and before /f is looked at, so a failing gate also
// keeps the usage text from being printed.
TEST_P(DriverGateRunTest, GateDecidesBeforeTheFileIsLookedAt) {
  const DriverRunCase& c = GetParam();
  create_machine(sim::kBoardTessel8);
  if (c.installed) install_driver(c.product);
  LogCapture log;
  EXPECT_EQ(run(c.args), c.code);
  EXPECT_EQ(tool_output.rfind(kPrintedVersion, 0), 0u) << tool_output;
  EXPECT_EQ(tool_output.find("Usage:") != std::string::npos, c.usage_printed) << tool_output;
  EXPECT_TRUE(history().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverGateRunTest,
    ::testing::Values(DriverRunCase{"NoDriverNoFileOption", false, {{0, 0, 0, 0}}, {}, 3, false},
                      DriverRunCase{"NoDriverWithFile", false, {{0, 0, 0, 0}}, {"/f", kFirmware}, 3, false},
                      DriverRunCase{"OldDriverNoFileOption", true, {{0, 9, 0, 0}}, {"/t"}, 5, false},
                      DriverRunCase{"SkippedGateShowsUsage", false, {{0, 0, 0, 0}}, {"/d"}, 0, true},
                      DriverRunCase{"CurrentDriverShowsUsage", true, {{1, 0, 0, 0}}, {}, 0, true}),
    [](const ::testing::TestParamInfo<DriverRunCase>& p) { return std::string(p.param.name); });

}  // namespace
