// The exit status of PnpSwitch.exe as the system sees it: whole, as Windows gives it, also where
// it does not fit the 8 bits of a POSIX exit status.
#include <gtest/gtest.h>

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
    EXPECT_EQ(run_device_tool(sim::kBatteryClassGuid, "ACPI\\PNP0C0A\\1", false), status) << status;
    EXPECT_EQ(test::history_of(*machine()), (std::vector<test::Switch>{test::off(test::B1, status)})) << status;
  }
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
