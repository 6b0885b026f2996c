// The battery readiness gate of a Corvo8 board against the simulated EC's registers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ec/ec_channel.h"
#include "readiness/battery_readiness.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;

const LogLine kIoctlFailed = LOG_ERROR_LINE(kMsgIoctlFailed);
const LogLine kNoDriver = LOG_ERROR_LINE(kMsgNoAcpiDriver);
const LogLine kInsufficient = LOG_ERROR_LINE(kMsgBatteryTooLow);
const LogLine kSocReadFailed = LOG_ERROR_LINE(kMsgBothSocsUnread);
// The 10 is the lowest charge that passes, not the charge measured, so the same line is expected
// for a charge of 9 and of 0.
const LogLine kInternalLow = LOG_ERROR_LINE(test::fill(kMsgInternalSocLow, 10));
const LogLine kExternalLow = LOG_ERROR_LINE(test::fill(kMsgExternalSocLow, 10));

constexpr uint16_t kPackBattery = 0x0200;  // charging status: bit 1 of the second byte

using Configure = std::function<void(sim::Machine&)>;

// Power pack state and both states of charge.
Configure registers(uint16_t accessory_id, uint16_t charging_status, uint16_t internal_soc, uint16_t external_soc) {
  // Captures by value, because the returned function runs after these parameters are gone.
  return [=](sim::Machine& m) {
    m.registers.accessory_id = accessory_id;
    m.registers.charging_status = charging_status;
    m.registers.internal_soc = internal_soc;
    m.registers.external_soc = external_soc;
  };
}

// The same, with the EC exchange number `nth` failing in the way `kind` says.
Configure failing_exchange(Configure base, sim::FaultKind kind, uint32_t nth) {
  return [=](sim::Machine& m) {
    // The registers are set first and the fault is added to them. base must hold a function, since
    // calling an empty std::function throws.
    base(m);
    // Counted from 1, in the order the gate reads: accessory id, charging status, internal charge,
    // external charge.
    m.faults[kind].nth = nth;
    m.faults[kind].times = 1;
  };
}

struct GateCase {
  const char* name;
  Configure configure;
  // 0 lets the update go on, 8 stops it.
  std::int32_t result;
  // What the output must hold afterwards. It is false in every case that ends with 8, even where a
  // power pack was found before the gate failed.
  bool power_pack_present;
  std::vector<LogLine> lines;
  uint32_t exchanges;  // EC register reads made, failed ones included
};
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class BatteryGateTest : public test::SimMachineTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(BatteryGateTest, ResultPowerPackAndLogLines) {
  const GateCase& c = GetParam();
  create_found_machine(sim::kBoardCorvo8, c.configure);

  LogCapture log;
  // Starts as the opposite of what is expected, so the gate has to write it on each path, the
  // failing ones included.
  bool power_pack_present = !c.power_pack_present;
  EXPECT_EQ(check_battery_readiness(power_pack_present), c.result);
  EXPECT_EQ(power_pack_present, c.power_pack_present);
  EXPECT_EQ(log.lines(), c.lines);
  // Shows where the gate stopped, which the result alone does not: 8 is returned after one, two,
  // three or four reads.
  EXPECT_EQ(machine()->counters.exchanges, c.exchanges);
}

// Both charges are well above 10, so in the cases built on this only the failing exchange can stop
// the gate.
const Configure kPackWithBattery = registers(1, kPackBattery, 50, 50);

// The accessory id and the charging status are both read before either decides, so a case without
// a power pack still makes two exchanges, and a failed charging status read gives 8 even there.
// The two charges add two more exchanges when a pack with a battery is present. A charge of 10
// passes and 9 does not; of 0xFF0A only the low byte 0x0A = 10 is judged.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryGateTest,
    ::testing::Values(
        // Without a power pack no state of charge is read, not even the tablet's own.
        GateCase{"NoPowerPack", registers(0, 0, 0, 0), 0, false, {}, 2},
        GateCase{"NoPowerPackChargingBitSet", registers(0, kPackBattery, 0, 0), 0, false, {}, 2},
        GateCase{"AccessoryIdNotExactlyOne", registers(0x0101, kPackBattery, 0, 0), 0, false, {}, 2},
        GateCase{"PowerPackWithoutBattery", registers(1, 0xFDFF, 0, 0), 0, true, {}, 2},
        GateCase{"BothAtTenPercent", registers(1, kPackBattery, 10, 10), 0, true, {}, 4},
        GateCase{"BothFull", registers(1, 0xFFFF, 100, 100), 0, true, {}, 4},
        GateCase{"HighByteOfTheChargeIgnored", registers(1, kPackBattery, 0xFF0A, 0x000A), 0, true, {}, 4},
        GateCase{"InternalAtNine", registers(1, kPackBattery, 9, 100), 8, false, {kInternalLow, kInsufficient}, 4},
        GateCase{"InternalJudgedFirst", registers(1, kPackBattery, 9, 0), 8, false, {kInternalLow, kInsufficient}, 4},
        GateCase{"ExternalAtNine", registers(1, kPackBattery, 10, 9), 8, false, {kExternalLow, kInsufficient}, 4},
        GateCase{"ExternalEmpty", registers(1, kPackBattery, 100, 0), 8, false, {kExternalLow, kInsufficient}, 4},
        GateCase{"AccessoryReadFails",
                 failing_exchange(kPackWithBattery, sim::kFaultIoctlFailure, 1),
                 8,
                 false,
                 {kIoctlFailed, LOG_ERROR_LINE(kMsgAccessoryIdReadFailed), LOG_ERROR_LINE(kMsgPackUnchecked)},
                 1},
        GateCase{"AccessoryInterfaceMissing",
                 failing_exchange(kPackWithBattery, sim::kFaultInterfaceAbsent, 1),
                 8,
                 false,
                 {kNoDriver, LOG_ERROR_LINE(kMsgAccessoryIdReadFailed), LOG_ERROR_LINE(kMsgPackUnchecked)},
                 1},
        GateCase{"ChargingStatusReadFails",
                 failing_exchange(kPackWithBattery, sim::kFaultIoctlFailure, 2),
                 8,
                 false,
                 {kIoctlFailed, LOG_ERROR_LINE(kMsgChargingStatusReadFailed), LOG_ERROR_LINE(kMsgPackBatteryUnchecked)},
                 2},
        GateCase{"ChargingStatusReadFailsWithoutPowerPack",
                 failing_exchange(registers(0, 0, 50, 50), sim::kFaultIoctlFailure, 2),
                 8,
                 false,
                 {kIoctlFailed, LOG_ERROR_LINE(kMsgChargingStatusReadFailed), LOG_ERROR_LINE(kMsgPackBatteryUnchecked)},
                 2},
        // A failed internal read stops before the external value is read.
        GateCase{"InternalReadFails",
                 failing_exchange(kPackWithBattery, sim::kFaultIoctlFailure, 3),
                 8,
                 false,
                 {kIoctlFailed, LOG_ERROR_LINE(kMsgInternalSocReadFailed), kSocReadFailed, kInsufficient},
                 3},
        GateCase{"ExternalReadFails",
                 failing_exchange(kPackWithBattery, sim::kFaultIoctlFailure, 4),
                 8,
                 false,
                 {kIoctlFailed, LOG_ERROR_LINE(kMsgExternalSocReadFailed), kSocReadFailed, kInsufficient},
                 4}),
    [](const ::testing::TestParamInfo<GateCase>& p) { return std::string(p.param.name); });

class StateOfChargeTest : public test::SimMachineTest {};

// Calls the charge check directly, without the power pack decision in front of it. The accessory
// id is 0 here and both charges are read all the same. The general line kInsufficient is not
// expected, as it comes from check_battery_readiness.
TEST_F(StateOfChargeTest, ReadsBothBatteriesAndLogsOnlyTheFirstShortfall) {
  // 255 passes because there is no upper limit. At 0/0 both batteries are too low, yet only the
  // internal one is logged.
  const struct {
    uint16_t internal_soc;
    uint16_t external_soc;
    bool passes;
    std::vector<LogLine> lines;
  } cases[] = {
      {10, 10, true, {}},
      {255, 10, true, {}},
      {9, 10, false, {kInternalLow}},
      {0, 0, false, {kInternalLow}},
      {10, 9, false, {kExternalLow}},
  };
  for (const auto& c : cases) {
    // A new machine per row also starts the exchange counter at zero, which the count below relies
    // on.
    create_found_machine(sim::kBoardCorvo8, registers(0, 0, c.internal_soc, c.external_soc));
    LogCapture log;
    EXPECT_EQ(check_state_of_charge(), c.passes) << c.internal_soc << "/" << c.external_soc;
    EXPECT_EQ(log.lines(), c.lines) << c.internal_soc << "/" << c.external_soc;
    // Two exchanges even when the internal charge is too low: both values are read before the
    // first is judged. Only a failed read cuts this short.
    EXPECT_EQ(machine()->counters.exchanges, 2u);
  }
}

// Needs no simulated machine, since the decision rests on the two arguments alone. The
// parameterized cases are registered as Cases/BatteryGateTest, so the shared suite name does not
// clash.
TEST(BatteryGateTest, AppliesOnACorvo8UnlessBatteriesAreSkipped) {
  const struct {
    bool skip_batteries;
    std::uint32_t board_model;
    bool applies;
  } cases[] = {
      {false, kBoardCorvo8, true},   {true, kBoardCorvo8, false}, {false, kBoardTessel6, false},
      {false, kBoardTessel8, false}, {false, kBoardNone, false},
  };
  // The skip flag wins over the board: a Corvo8 with batteries skipped has no gate, and the other
  // models have none even without the flag.
  for (const auto& c : cases) {
    EXPECT_EQ(battery_gate_applies(c.skip_batteries, c.board_model), c.applies)
        << c.skip_batteries << " " << c.board_model;
  }
}

}  // namespace
