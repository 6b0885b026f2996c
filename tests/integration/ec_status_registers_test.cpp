#include <gtest/gtest.h>

#include <cstring>

#include "ec/ec_channel.h"
#include "ec/status_registers.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"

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
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class FwVersionTest : public StatusRegistersTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FwVersionTest, PrintsBothLinesAndReturnsTheWords) {
  const VersionCase& c = GetParam();
  create_found_machine(sim::kBoardCorvo8, [&c](sim::Machine& m) {
    m.registers.version_override = 1;
    m.registers.version_words[0] = c.word_1;
    m.registers.version_words[1] = c.word_2;
    std::memset(m.registers.version_string, 0, sizeof m.registers.version_string);
    std::memcpy(m.registers.version_string, c.text.data(), c.text.size());
  });
  std::uint16_t word_1 = 0;
  std::uint16_t word_2 = 0;
  ::testing::internal::CaptureStdout();
  const bool ok = read_ec_fw_version(word_1, word_2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_EQ(word_1, c.word_1);
  EXPECT_EQ(word_2, c.word_2);
  EXPECT_EQ(out, c.expected_output);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, FwVersionTest,
    ::testing::Values(
        VersionCase{"Typical", 1, 23, "FW 1.23", "EC FW VERSION = 0001_0023\nEC FW VERSION STRING = FW 1.23\n"},
        VersionCase{"HighestWordEmptyText", 65535, 0, "", "EC FW VERSION = 65535_0000\nEC FW VERSION STRING = \n"},
        VersionCase{"TextOfFullLength", 0x1234, 0x0005, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                    "EC FW VERSION = 4660_0005\nEC FW VERSION STRING = ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n"}),
    [](const ::testing::TestParamInfo<VersionCase>& p) { return std::string(p.param.name); });

TEST_F(StatusRegistersTest, FailedStringReadLeavesTheVersionLinePrinted) {
  create_found_machine(sim::kBoardCorvo8, [](sim::Machine& m) {
    m.registers.version_override = 1;
    m.registers.version_words[0] = 2;
    m.registers.version_words[1] = 5;
    m.faults[sim::kFaultIoctlFailure] = test::fault(2, 1);
  });
  LogCapture log;
  std::uint16_t word_1 = 0;
  std::uint16_t word_2 = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(read_ec_fw_version(word_1, word_2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "EC FW VERSION = 0002_0005\n");
  EXPECT_EQ(word_1, 2);
  EXPECT_EQ(word_2, 5);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_ERROR_LINE("IOCTL_XFER_ULPMC request failed"),
                                               LOG_ERROR_LINE("EC FW version string read failed")}));
}

TEST_F(StatusRegistersTest, FailedVersionReadDoesNotAskForTheString) {
  create_found_machine(sim::kBoardCorvo8,
                       [](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = test::fault(1, 1); });
  LogCapture log;
  std::uint16_t word_1 = 7;
  std::uint16_t word_2 = 7;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(read_ec_fw_version(word_1, word_2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(word_1, 7);
  EXPECT_EQ(log.lines().back(), LOG_ERROR_LINE("EC FW version read failed"));
  EXPECT_EQ(machine()->counters.exchanges, 1u);
}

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
  EXPECT_EQ(static_cast<unsigned>(internal), static_cast<unsigned>(c.internal_percent));
  EXPECT_EQ(static_cast<unsigned>(external), static_cast<unsigned>(c.external_percent));
}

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
  static bool flag = false;
  static std::uint8_t percent = 42;
  const Read reads[] = {
      {[] { return read_accessory_id(flag); }, "EC accessory ID reg read failed"},
      {[] { return read_charging_status(flag); }, "EC charging status reg read failed"},
      {[] { return read_internal_soc(percent); }, "EC internal battery state-of-charge reg read failed"},
      {[] { return read_external_soc(percent); }, "EC external battery state-of-charge reg read failed"},
  };
  create_found_machine(sim::kBoardCorvo8,
                       [](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = test::fault(1, 100); });
  for (const Read& read : reads) {
    LogCapture log;
    EXPECT_FALSE(read.call());
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{LOG_ERROR_LINE("IOCTL_XFER_ULPMC request failed"), LOG_ERROR_LINE(read.message)}));
  }
  EXPECT_EQ(static_cast<unsigned>(percent), 42u);
}

}  // namespace
