// The exit status of PnpSwitch.exe as the system sees it: whole, as Windows gives it, also where
// it does not fit the 8 bits of a POSIX exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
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

class DeviceToolStatusTest : public test::SimMachineTest {};

TEST_F(DeviceToolStatusTest, WholeStatusComesBack) {
  // 1223: the operation was cancelled by the user; 256 has no bit in the low byte.
  for (const std::int32_t status : {0, 5, 255, 256, 1223, 0x7FFFFFFF, -1}) {
    create_machine(sim::kBoardTessel8,
                   [&](sim::Machine& m) { m.devices[sim::kDeviceBattery1].disable_status = status; });
    const DeviceToolRun run = run_device_tool(sim::kBatteryClassGuid, "ACPI\\PNP0C0A\\1", false);
    EXPECT_EQ(run.status, status) << status;
    // Whatever it ended with, it ran: -1 from the program is not the interpreter's failure.
    EXPECT_TRUE(run.started) << status;
    EXPECT_EQ(test::history_of(*machine()), (std::vector<test::Switch>{test::off(test::B1, status)})) << status;
  }
}

// A PnpSwitch.exe ended by a signal after it switched: 128 + the signal, as a shell says it, and
// it counts as started (it may have switched); only cmd's 9009 and sh's 127 mean it never did. The
// same when the signal ends the command interpreter too, as one sent to the console's processes
// does.
TEST_F(DeviceToolStatusTest, SignalAndNotFoundStatuses) {
  create_machine(sim::kBoardTessel8);
  test::TempDir tools;
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (tools.path() + ":" + saved_path).c_str(), 1);
  std::size_t switches = 0;
  for (const bool interpreter_too : {false, true}) {
    for (const int signal_number : {SIGKILL, SIGTERM, SIGINT}) {
      const std::string kill = "kill -" + std::to_string(signal_number);
      // The parent is the interpreter the tool started (never the tool itself: only a shell is ended).
      const std::string interpreter =
          interpreter_too ? "case \"$(cat /proc/$PPID/comm)\" in sh|dash) " + kill + " $PPID;; esac\n" : "";
      const std::string wrapper = tools.write_file(
          "PnpSwitch.exe", std::string("#!/bin/sh\n\"") + PNPSWITCH_BIN + "\" \"$@\"\n" + interpreter + kill + " $$\n");
      ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
      const DeviceToolRun run = run_device_tool(sim::kBatteryClassGuid, "ACPI\\PNP0C0A\\1", false);
      EXPECT_EQ(run.status, 128 + signal_number) << signal_number << (interpreter_too ? " with the interpreter" : "");
      EXPECT_TRUE(run.started) << signal_number;
      ++switches;
    }
  }
  EXPECT_EQ(test::history_of(*machine()), std::vector<test::Switch>(switches, test::off(test::B1)));
  // No such program: the shell's 127, never started.
  ::setenv("PATH", "/usr/bin:/bin", 1);
  const DeviceToolRun missing = run_device_tool(sim::kBatteryClassGuid, "ACPI\\PNP0C0A\\1", false);
  EXPECT_EQ(missing.status, 127);
  EXPECT_FALSE(missing.started);
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(DeviceToolStatusTest, RefusalAbove255IsLoggedWithItsNumber) {
  create_machine(sim::kBoardTessel6, [](sim::Machine& m) { m.devices[sim::kDeviceBattery2].disable_status = 1223; });
  std::vector<std::string> args = {"ulpmcflash", "/f", "fw.txt"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  LogCapture log;
  SwitchRecord record = {};
  EXPECT_EQ(disable_devices(read_options(3, argv.data()).devices, kBoardTessel6, record), SwitchOutcome::kAbandon);
  EXPECT_EQ(log.without_trace(),
            (std::vector<LogLine>{LOG_ERROR_LINE(test::fill(kMsgUnableToDisable, "battery 2", 1223))}));
}

}  // namespace
