// One flasher at a time: every run that talks to the EC first takes the machine-wide mutex, and a
// run that finds it held is refused with 8 before any exchange. Runs of ulpmcflash as processes,
// started together, and against hold_mutex, which holds the mutex as a running ulpmcflash does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/bsl_test_helpers.h"
#include "support/process.h"
#include "support/sim_machine.h"
#include "support/switch_history.h"
#include "support/messages.h"

namespace {

using test::B1;
using test::off;
using test::on;
using test::ProcessResult;
using test::Switch;
using test::wait_for_output;

const std::string kSample25 = std::string(SAMPLES_DIR) + "/ulpmc_fw_2_5.txt";
const std::string kNoLogConf = test::logged("INFO", kMsgLogConfigMissing, "log.conf");
const std::string kRefused = test::logged("ERROR", kMsgAnotherFlasherRunning);

class OneAtATime : public test::SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    // A real clock: a flash takes its seconds, long enough for a second run to meet it.
    create_machine(sim::kBoardTessel8, [](sim::Machine& m) { m.virtual_clock = 0; });
    install_driver();
  }

  test::RunningProcess start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ULPMCFLASH_BIN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::start_process(argv, work_dir_.path());
  }

  ProcessResult run(const std::vector<std::string>& arguments) {
    test::RunningProcess process = start(arguments);
    return test::finish_process(process);
  }

  // The EC runs its application holding exactly the sample, battery 1 switched off and on once.
  void expect_flashed_once() const {
    const auto m = machine();
    EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(bsltest::read_text_file(kSample25))), "");
    EXPECT_EQ(m->mode, sim::kModeApplication);
    EXPECT_EQ(m->counters.bsl_entries, 1u);
    EXPECT_EQ(test::history_of(*m), (std::vector<Switch>{off(B1), on(B1)}));
    EXPECT_EQ(m->devices[sim::kDeviceBattery1].enabled, 1u);
  }

  // A refused run: exit code 8, the refusal its only line after the set-up, no EC version read.
  static void expect_refused(const ProcessResult& result) {
    EXPECT_EQ(result.exit_code, 8) << result.out;
    EXPECT_EQ(test::log_lines(result.out), (std::vector<std::string>{kNoLogConf, kRefused}));
    EXPECT_EQ(result.out.find(kPrintedVersion), std::string::npos);
  }

  test::TempDir work_dir_;
};

// Two flashes started together, the second at several offsets: one flashes, the other is refused
// before it touches the EC or a device.
TEST_F(OneAtATime, OfTwoFlashesStartedTogetherOneFlashesAndTheOtherIsRefused) {
  for (const int offset_ms : {0, 1, 20, 100, 400}) {
    create_machine(sim::kBoardTessel8, [](sim::Machine& m) { m.virtual_clock = 0; });
    test::RunningProcess first = start({"/f", kSample25});
    std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
    test::RunningProcess second = start({"/f", kSample25});
    const ProcessResult results[] = {test::finish_process(first), test::finish_process(second)};
    // At 0 ms either may be first.
    const int flashed = results[0].exit_code == 0 ? 0 : 1;
    EXPECT_EQ(results[flashed].exit_code, 0) << offset_ms << results[flashed].out;
    EXPECT_EQ(test::log_lines(results[flashed].out).back(), test::logged("INFO", kMsgFlashingSucceeded)) << offset_ms;
    expect_refused(results[1 - flashed]);
    expect_flashed_once();
  }
}

// A version read while a flash is under way is refused, not answered by the bootloader's NAK.
TEST_F(OneAtATime, VersionReadDuringAFlashIsRefused) {
  test::RunningProcess flash = start({"/f", kSample25});
  ASSERT_GT(flash.pid, 0);
  ASSERT_TRUE(wait_for_output(flash, test::fill(kMsgTry, 1, 5)));
  expect_refused(run({"/v"}));
  ASSERT_TRUE(wait_for_output(flash, kMsgUpdatingFw));
  expect_refused(run({"/v"}));
  const ProcessResult result = test::finish_process(flash);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  expect_flashed_once();
}

class HeldMutex : public OneAtATime {
 protected:
  void SetUp() override {
    OneAtATime::SetUp();
    change_machine([](sim::Machine& m) { m.virtual_clock = 1; });
    release_file_ = work_dir_.path() + "/release";
    holder_ = test::start_process({HOLD_MUTEX_BIN, release_file_}, work_dir_.path());
    ASSERT_GT(holder_.pid, 0);
    ASSERT_TRUE(wait_for_output(holder_, "held\n")) << test::output_so_far(holder_);
  }

  void TearDown() override {
    release();
    OneAtATime::TearDown();
  }

  void release() {
    if (holder_.pid <= 0) return;
    std::ofstream(release_file_) << "go\n";
    EXPECT_EQ(test::finish_process(holder_).exit_code, 0);
    holder_.pid = -1;
  }

  std::string release_file_;
  test::RunningProcess holder_;
};

// Every mode that talks to the EC is refused while the mutex is held, before any exchange.
TEST_F(HeldMutex, EveryModeThatTalksToTheEcIsRefused) {
  const std::vector<std::vector<std::string>> modes = {
      {"/f", kSample25}, {"/v"}, {"/c", "/f", kSample25}, {"/n", "2", "/f", kSample25}, {}, {"/l", "/v"}};
  for (const std::vector<std::string>& arguments : modes) {
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.exit_code, 8) << (arguments.empty() ? "no arguments" : arguments[0]);
    std::vector<std::string> expected = {kNoLogConf, kRefused};
    // A check's last line carries its code, as every failed check's does.
    if (!arguments.empty() && arguments[0] == "/c") expected.push_back(test::logged("ERROR", kMsgCheckFailed, 8));
    EXPECT_EQ(test::log_lines(result.out), expected);
    EXPECT_EQ(result.out.find(kPrintedVersion), std::string::npos);
  }
  const auto m = machine();
  EXPECT_EQ(m->counters.exchanges, 0u) << "no run touched the EC";
  EXPECT_EQ(m->history_count, 0u);
}

// /l alone does not talk to the EC and takes nothing.
TEST_F(HeldMutex, LicenceAloneTakesNothing) {
  const ProcessResult result = run({"/l"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(test::log_lines(result.out), std::vector<std::string>{kNoLogConf});
}

// The mutex goes with its holder: released, or killed.
TEST_F(HeldMutex, TheNextRunGoesOnOnceTheHolderHasEnded) {
  release();
  EXPECT_EQ(run({"/v"}).exit_code, 0);

  holder_ = test::start_process({HOLD_MUTEX_BIN, release_file_ + ".2"}, work_dir_.path());
  ASSERT_TRUE(wait_for_output(holder_, "held\n"));
  expect_refused(run({"/v"}));
  ASSERT_EQ(::kill(holder_.pid, SIGKILL), 0);
  EXPECT_EQ(test::finish_process(holder_).signal, SIGKILL);
  holder_.pid = -1;
  const ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  expect_flashed_once();
}

}  // namespace
