/*
 * Runs exchanges with the EC against a simulated machine and checks return values, log lines and
 * the state the machine keeps. A test sets up a machine, often with a lambda that plants faults or
 * register values, then goes through ulpmc_transfer, ec_write and ec_read or straight to the
 * device handle, and reads the result back through machine(). The exchange that finds a board
 * records its variant for the process, and later exchanges reuse it until forget_ec_board_model
 * clears it. The order of exchanges within a test therefore matters, both for the probe lines
 * expected and for which exchange a fault hits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ec/ec_channel.h"
#include "common/platform.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;

// Probe lines in the order the paths are tried. The first two are INFO because another path
// follows; the last is an ERROR because none is left.
const LogLine kProbeCorvo8 = LOG_INFO_LINE(test::fill(kMsgProbeNext, "Corvo8", "Tessel6"));
const LogLine kProbeTessel6 = LOG_INFO_LINE(test::fill(kMsgProbeNext, "Tessel6", "Tessel8/10"));
const LogLine kProbeTessel8 = LOG_ERROR_LINE(test::fill(kMsgProbeAllFailed, "Tessel8/10"));

// One exchange: a one-byte request and a four-byte reply. Taking the array by reference fixes its
// size at 4, which matches the length passed on; the returned count is dropped, so callers learn
// only success or failure.
bool read_version_register(std::uint8_t (&reply)[4]) {
  const std::uint8_t request = 0x01;
  std::uint32_t count = 0;
  return ulpmc_transfer(&request, 1, reply, 4, count);
}

class EcChannelTest : public test::SimMachineTest {};

// Opens an interface path as the tool does: read and write, no sharing.
HANDLE open_interface(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// expected_variant runs from 1 to 3, since 0 means that no board is recorded. expected_lines holds
// the misses logged before the board's own path answers.
struct ProbeCase {
  const char* name;
  sim::Board board;
  std::uint32_t expected_variant;
  std::vector<LogLine> expected_lines;
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class EcChannelProbeTest : public EcChannelTest, public ::testing::WithParamInterface<ProbeCase> {};

// Tessel8 is found on the third path, so its first exchange logs two misses and its second logs
// nothing. The counter still ends at 2, because paths that did not open are not counted as
// exchanges.
TEST_P(EcChannelProbeTest, FirstExchangeFindsTheBoardAndLaterOnesDoNotProbe) {
  const ProbeCase& c = GetParam();
  create_machine(c.board);
  LogCapture log;
  std::uint8_t reply[4] = {};
  ASSERT_TRUE(read_version_register(reply));
  EXPECT_EQ(ec_board_model(), c.expected_variant);
  EXPECT_EQ(log.lines(), c.expected_lines);

  log.clear();
  ASSERT_TRUE(read_version_register(reply));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(machine()->counters.exchanges, 2u);
}

INSTANTIATE_TEST_SUITE_P(Boards, EcChannelProbeTest,
                         ::testing::Values(ProbeCase{"Corvo8", sim::kBoardCorvo8, 1, {}},
                                           ProbeCase{"Tessel6", sim::kBoardTessel6, 2, {kProbeCorvo8}},
                                           ProbeCase{"Tessel8", sim::kBoardTessel8, 3, {kProbeCorvo8, kProbeTessel6}}),
                         [](const ::testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

TEST_F(EcChannelTest, WithoutAnEcEveryExchangeProbesAllThreePathsAgain) {
  ::unsetenv("ULPMC_SIM_DIR");
  LogCapture log;
  std::uint8_t reply[4] = {};
  for (int exchange = 0; exchange < 2; ++exchange) {
    log.clear();
    // A value that is neither 0 nor the reply length of 4, so any write to the count would show.
    std::uint32_t count = 77;
    const std::uint8_t request = 0x01;
    EXPECT_FALSE(ulpmc_transfer(&request, 1, reply, 4, count));
    EXPECT_EQ(count, 77u) << "bytes_returned is untouched when nothing was opened";
    EXPECT_EQ(ec_board_model(), 0u);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{kProbeCorvo8, kProbeTessel6, kProbeTessel8}));
  }
}

TEST_F(EcChannelTest, EmptyOrMissingMachineDirectoryIsAMachineWithoutEc) {
  for (const char* value : {"", "/nonexistent/ulpmc-machine"}) {
    ::setenv("ULPMC_SIM_DIR", value, 1);
    LogCapture log;
    std::uint8_t reply[4] = {};
    // A failed probe records nothing, so the second pass of the loop logs all three lines again.
    EXPECT_FALSE(read_version_register(reply)) << value;
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{kProbeCorvo8, kProbeTessel6, kProbeTessel8})) << value;
  }
}

TEST_F(EcChannelTest, RecordedDeviceThatDisappearsIsNotProbedAgain) {
  // The fault covers the second and third opens: the first read finds and records the board, the
  // next two fail, and the fourth succeeds.
  create_machine(sim::kBoardTessel6, [](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = test::fault(2, 2); });
  std::uint8_t reply[4] = {};
  ASSERT_TRUE(read_version_register(reply));
  LogCapture log;
  EXPECT_FALSE(read_version_register(reply));
  EXPECT_FALSE(read_version_register(reply));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(kMsgNoAcpiDriver), LOG_ERROR_LINE(kMsgNoAcpiDriver)}));
  // The recorded variant survives the failures, which is why the returning device is opened
  // without a probe line.
  EXPECT_EQ(ec_board_model(), 2u);
  log.clear();
  EXPECT_TRUE(read_version_register(reply)) << "the device is back";
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EcChannelTest, ForgottenBoardIsProbedAgain) {
  create_machine(sim::kBoardTessel6);
  std::uint8_t reply[4] = {};
  ASSERT_TRUE(read_version_register(reply));
  ASSERT_EQ(ec_board_model(), 2u);

  // Replaces the machine but not the variant recorded in this process, so the next exchange still
  // opens only the Tessel6 path and does not fall back to a probe.
  create_machine(sim::kBoardCorvo8);
  LogCapture log;
  EXPECT_FALSE(read_version_register(reply)) << "the Tessel6 interface is gone";
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(kMsgNoAcpiDriver)}));

  forget_ec_board_model();
  EXPECT_EQ(ec_board_model(), 0u);
  log.clear();
  EXPECT_TRUE(read_version_register(reply));
  EXPECT_EQ(ec_board_model(), 1u);
  // Corvo8 is the first path tried, so this new probe has no miss to log.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EcChannelTest, FailedRequestStillClosesTheHandleAndRecordsTheBoard) {
  // Only the first request fails. The open before it succeeded, and that is enough to record the
  // board.
  create_machine(sim::kBoardTessel8, [](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = test::fault(1, 1); });
  LogCapture log;
  std::uint8_t reply[4] = {};
  EXPECT_FALSE(read_version_register(reply));
  EXPECT_EQ(ec_board_model(), 3u);
  EXPECT_EQ(log.lines().back(), LOG_ERROR_LINE(kMsgIoctlFailed));
  EXPECT_EQ(machine()->handle_open, 0u);
  // A handle left open would make this second open a sharing violation.
  EXPECT_TRUE(read_version_register(reply)) << "the handle was released";
}

// The reply is copied out before the handle is closed, so a filled buffer does not prove that the
// exchange succeeded; only the return value does.
TEST_F(EcChannelTest, CloseFailureMakesTheExchangeFailAlthoughTheReplyArrived) {
  create_machine(sim::kBoardCorvo8, [](sim::Machine& m) {
    m.registers.version_override = 1;
    m.registers.version_words[0] = 0x0102;
    m.registers.version_words[1] = 0x0304;
    m.faults[sim::kFaultCloseFailure] = test::fault(1, 1, 1234);
  });
  LogCapture log;
  std::uint8_t reply[4] = {};
  EXPECT_FALSE(read_version_register(reply));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(test::fill(kMsgCloseFailed, 1234))}));
  // Each word arrives low byte first: 0x0102 and 0x0304 become 02 01 04 03, so byte 0 is 0x02 and
  // byte 3 is 0x03.
  EXPECT_EQ(reply[0], 0x02);
  EXPECT_EQ(reply[3], 0x03);
}

// The paths as the EC driver exposes them, written out here rather than taken from the board
// table, which the tool and the stand-in both read: a wrong hardware ID there fails here.
TEST_F(EcChannelTest, EachBoardAnswersAtTheInterfacePathOfItsHardwareId) {
  const struct {
    sim::Board board;
    const wchar_t* path;
  } boards[] = {{sim::kBoardCorvo8, L"\\\\.\\ACPI#QVX0009#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}"},
                {sim::kBoardTessel6, L"\\\\.\\ACPI#QVX5172#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}"},
                {sim::kBoardTessel8, L"\\\\.\\ACPI#QVX5152#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}"}};
  for (const auto& b : boards) {
    create_machine(b.board);
    // Opened directly, so neither the probe nor a recorded variant can choose another path.
    HANDLE device = open_interface(b.path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << "board " << b.board;
    EXPECT_TRUE(CloseHandle(device));
  }
}

TEST_F(EcChannelTest, SecondOpenWhileTheInterfaceIsHeldIsASharingViolation) {
  create_machine(sim::kBoardCorvo8);
  HANDLE first = open_interface(L"\\\\.\\ACPI#QVX0009#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = open_interface(L"\\\\.\\ACPI#QVX0009#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}");
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  // Read straight after the failed open, before another call can replace the thread's last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(CloseHandle(first));
}

// Whether a path exists is decided before whether the interface is held, so a path of another
// board gives "not found" and not a sharing violation.
TEST_F(EcChannelTest, WhileTheInterfaceIsHeldAnotherBoardsPathIsStillNotFound) {
  create_machine(sim::kBoardCorvo8);
  HANDLE first = open_interface(L"\\\\.\\ACPI#QVX0009#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE other = open_interface(L"\\\\.\\ACPI#QVX5172#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}");
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(CloseHandle(first));
  // The refused open leaves the count at the one exchange begun by the first handle.
  EXPECT_EQ(machine()->counters.exchanges, 1u);
}

// ulpmc-sim started during an exchange waits for its end, and its change outlives the exchange's
// save at the close.
TEST_F(EcChannelTest, AnotherProcessWaitsForTheOpenExchangeAndKeepsItsChange) {
  create_machine(sim::kBoardCorvo8);
  HANDLE device = open_interface(L"\\\\.\\ACPI#QVX0009#0#{f441c5ae-eab8-46a4-929b-3a7494ac2a09}");
  ASSERT_NE(device, INVALID_HANDLE_VALUE);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null, so that it does not mix with the test's own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The strings are named, mutable variables because argv needs char pointers that stay valid
  // through the spawn.
  std::string program = ULPMC_SIM_BIN;
  std::string command = "set";
  std::string setting = "internal-soc=7";
  char* const argv[] = {program.data(), command.data(), setting.data(), nullptr};
  pid_t pid = -1;
  // Passing environ gives the child the same ULPMC_SIM_DIR, so it works on this test's machine.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn is asserted only after CloseHandle, so that the handle is not left open on that
  // path.
  if (spawned == 0) {
    ::usleep(300 * 1000);  // time to start and reach the machine
    // With WNOHANG, 0 means the child is still running. Had it ended, this call would reap it and
    // the later waitpid could not return its pid.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ulpmc-sim ended during the exchange";
  }

  const std::uint8_t request = 0x01;
  std::uint8_t reply[4] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(device, IOCTL_XFER_ULPMC, const_cast<std::uint8_t*>(&request), 1, reply, sizeof reply,
                              &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_TRUE(CloseHandle(device));
  ASSERT_EQ(spawned, 0);

  int status = -1;
  // Blocks until the child ends, which it can do only now that the handle is closed.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto m = machine();
  // The value 7 is the child's change and the two counts come from this process's exchange. Seeing
  // both shows that neither save overwrote the other.
  EXPECT_EQ(m->registers.internal_soc, 7u);
  EXPECT_EQ(m->counters.exchanges, 1u);
  EXPECT_EQ(m->counters.ioctls, 1u);
  EXPECT_EQ(m->handle_open, 0u);
}

TEST_F(EcChannelTest, WriteDumpsTheBytesBeforeTheExchange) {
  // The board is already recorded here, so no probe lines come before the write's own.
  create_found_machine(sim::kBoardTessel8);
  LogCapture log;
  const std::uint8_t entry = 0xF0;
  EXPECT_EQ(ec_write(&entry, 1), 0);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgWritingBytes, " 0xF0"))}));
  // The single byte 0xF0 is what moves the simulated machine into bootloader mode.
  EXPECT_EQ(machine()->mode, static_cast<std::uint32_t>(sim::kModeBootloader));

  log.clear();
  EXPECT_EQ(ec_write(nullptr, 0), 0);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgWritingBytes, ""))}));
  EXPECT_EQ(machine()->counters.exchanges, 2u) << "an empty write is still one exchange";
}

TEST_F(EcChannelTest, FailedWriteLogsItsDumpThenTheFailure) {
  create_found_machine(sim::kBoardTessel8,
                       [](sim::Machine& m) { m.faults[sim::kFaultIoctlFailure] = test::fault(1, 1); });
  LogCapture log;
  const std::uint8_t bytes[] = {0x80, 0x01, 0x00, 0x19, 0xE8, 0x62};
  // The lines come from the inside out: the dump before the exchange, then the failed request,
  // then ec_write's own error, and the result is 5.
  EXPECT_EQ(ec_write(bytes, sizeof bytes), 5);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgWritingBytes, " 0x80 0x01 0x00 0x19 0xE8 0x62")),
                                  LOG_ERROR_LINE(kMsgIoctlFailed), LOG_ERROR_LINE(kMsgWriteFailed)}));
}

TEST_F(EcChannelTest, ShortReadWarnsButSucceedsAndDumpsOnlyTheReturnedBytes) {
  // The two writes are requests 1 and 2, so the fault hits request 3, the read, and cuts its reply
  // to 3 bytes.
  create_found_machine(sim::kBoardTessel8,
                       [](sim::Machine& m) { m.faults[sim::kFaultShortReply] = test::fault(3, 1, 3); });
  const std::uint8_t entry = 0xF0;
  const std::uint8_t version_packet[] = {0x80, 0x01, 0x00, 0x19, 0xE8, 0x62};
  ASSERT_EQ(ec_write(&entry, 1), 0);
  ASSERT_EQ(ec_write(version_packet, sizeof version_packet), 0);
  LogCapture log;
  std::uint8_t frame[11] = {};
  // A short count does not change the result: ec_read returns 0, and only the warning tells of the
  // missing bytes.
  EXPECT_EQ(ec_read(frame, sizeof frame), 0);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 3, 11)),
                             LOG_TRACE_LINE(test::fill(kMsgReadBytes, 3, " 0x00 0x80 0x05")),
                         }))
      << "the version request needs no password: its 11-byte frame is cut to 3";
}

TEST_F(EcChannelTest, ReadOfAFullFramePrintsItsCountInHex) {
  create_found_machine(sim::kBoardTessel8, [](sim::Machine& m) { m.bsl.vendor = 2; });
  const std::uint8_t entry = 0xF0;
  ASSERT_EQ(ec_write(&entry, 1), 0);
  // 38 bytes: 4 of header and command, 32 of password and 2 of CRC. The length field 0x21 is 33,
  // the command byte 0x11 plus the 32 password bytes, and leaves out the CRC.
  std::uint8_t password[38] = {0x80, 0x21, 0x00, 0x11};
  for (int i = 4; i < 36; ++i) password[i] = 0xFF;
  password[36] = 0x9E;  // CRC of 0x11 and 32 x 0xFF, low byte first
  password[37] = 0xE6;
  ASSERT_EQ(ec_write(password, sizeof password), 0);
  std::uint8_t frame[8] = {};
  ASSERT_EQ(ec_read(frame, 8), 0);
  ASSERT_EQ(frame[5], 0x00) << "password accepted";
  const std::uint8_t version_packet[] = {0x80, 0x01, 0x00, 0x19, 0xE8, 0x62};
  ASSERT_EQ(ec_write(version_packet, sizeof version_packet), 0);
  LogCapture log;
  std::uint8_t version[11] = {};
  EXPECT_EQ(ec_read(version, sizeof version), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, el::Level::Trace);
  // The count 11 is printed as B. rfind with position 0 matches only at the start, so the bytes
  // after the sixth are left unchecked.
  EXPECT_EQ(log.lines()[0].message.rfind(test::fill(kMsgReadBytes, "B", " 0x00 0x80 0x05 0x00 0x3A 0x02"), 0), 0u)
      << log.lines()[0].message;
}

// A failed exchange does not cut ec_read short: after both errors it still warns of 0 bytes
// against 8 and logs an empty dump, then returns 5 as a failed write does.
TEST_F(EcChannelTest, ReadWithoutDeviceLogsTheWholeChainAndReturnsFive) {
  create_found_machine(sim::kBoardTessel8,
                       [](sim::Machine& m) { m.faults[sim::kFaultInterfaceAbsent] = test::fault(1, 1); });
  LogCapture log;
  std::uint8_t frame[8] = {};
  EXPECT_EQ(ec_read(frame, sizeof frame), 5);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(kMsgNoAcpiDriver), LOG_ERROR_LINE(kMsgReadFailed),
                                               LOG_WARNING_LINE(test::fill(kMsgByteCountDiffers, 0, 8)),
                                               LOG_TRACE_LINE(test::fill(kMsgReadBytes, 0, ""))}));
}

}  // namespace
