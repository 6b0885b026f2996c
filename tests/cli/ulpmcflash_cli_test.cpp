// ulpmcflash as a process, as a user runs it: exit codes, standard output and log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/sim_state.h"
#include "support/process.h"
#include "support/sim_machine.h"

namespace {

using test::ProcessResult;
using test::TempDir;

// The tests compare whole log lines, so these texts must match the program's wording to the
// letter.
const char kNoLogConf[] = "INFO Log configuration file log.conf does not exists. Using default configuration.";
// The probes run in a fixed order, Corvo8, Tessel6, Tessel8/10, and each failure is logged. The
// lines in a run's log therefore tell which board answered.
const char kProbeCorvo8[] = "INFO Failed to create KMDF EC handle for Corvo8. Trying Tessel6...";
const char kProbeTessel6[] = "INFO Failed to create KMDF EC handle for Tessel6. Trying Tessel8/10...";
// ERROR instead of INFO, because no further board is left to try.
const char kProbeTessel8[] = "ERROR Failed to create KMDF EC handle for Tessel8/10.";

// Two directories keep the roles apart: machine_dir_ holds the simulated machine, and work_dir_ is
// where the tool runs and looks for log.conf. A test stores a machine with create_machine, starts
// the tool with run, and reads the counters the tool left through machine().
class UlpmcflashCli : public ::testing::Test {
 protected:
  // The default words 3 and 14 are what the tests look for as 0003_0014. An ASSERT here leaves
  // only this helper, not the test that called it.
  void create_machine(sim::Board board, std::uint16_t word_1 = 3, std::uint16_t word_2 = 14,
                      const char* text = "CLI TEST FW") {
    auto machine = std::make_unique<sim::Machine>();
    sim::machine_init(*machine, board);
    machine->virtual_clock = 1;
    machine->registers.version_override = 1;
    machine->registers.version_words[0] = word_1;
    machine->registers.version_words[1] = word_2;
    // Bounded by the array size, so a longer text is cut and still terminated.
    std::snprintf(machine->registers.version_string, sizeof machine->registers.version_string, "%s", text);
    ASSERT_TRUE(sim::save_machine(machine_dir_.path(), *machine));
  }

  // Loads from disk at each call, so the counters include the most recent run.
  std::unique_ptr<sim::Machine> machine() const {
    auto loaded = std::make_unique<sim::Machine>();
    EXPECT_TRUE(sim::load_machine(machine_dir_.path(), *loaded));
    return loaded;
  }

  // The default "\x01" is a marker for "use the fixture's machine". An empty string could not
  // serve, because WithoutAnEcTheRunEndsWithFive passes one as a real value.
  ProcessResult run(std::vector<std::string> arguments, std::string sim_dir = "\x01") {
    arguments.insert(arguments.begin(), ULPMCFLASH_BIN);
    if (sim_dir == "\x01") sim_dir = machine_dir_.path();
    std::map<std::string, std::string> environment = {{"ULPMC_SIM_DIR", sim_dir}};
    return test::run_process(arguments, work_dir_.path(), environment);
  }

  TempDir machine_dir_;
  TempDir work_dir_;
};

// A Tessel8 machine would cause two probe lines if the tool looked for an EC, so the single log
// line expected here shows that it did not.
TEST_F(UlpmcflashCli, LicenceAloneTouchesNoEc) {
  create_machine(sim::kBoardTessel8);
  const ProcessResult result = run({"/l"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(test::log_lines(result.out), (std::vector<std::string>{kNoLogConf}));
  // The log line, then LICENSES.txt and nothing else.
  std::ifstream licences_file(ULPMC_LICENCES_FILE, std::ios::binary);
  // Braces, because with parentheses this would be read as the declaration of a function.
  const std::string licences{std::istreambuf_iterator<char>(licences_file), std::istreambuf_iterator<char>()};
  // A file that cannot be opened reads as empty, so this catches a wrong path before the
  // comparison.
  ASSERT_FALSE(licences.empty()) << ULPMC_LICENCES_FILE;
  const std::size_t first_line_end = result.out.find('\n');
  ASSERT_NE(first_line_end, std::string::npos);
  EXPECT_EQ(result.out.substr(first_line_end + 1), licences);
  EXPECT_EQ(machine()->counters.exchanges, 0u);
}

TEST_F(UlpmcflashCli, VersionOnEachBoard) {
  struct Case {
    sim::Board board;
    std::vector<std::string> lines;
  };
  // Each board adds one line for each board probed before it: none for Corvo8, one for Tessel6,
  // two for Tessel8.
  const Case cases[] = {{sim::kBoardCorvo8, {kNoLogConf}},
                        {sim::kBoardTessel6, {kNoLogConf, kProbeCorvo8}},
                        {sim::kBoardTessel8, {kNoLogConf, kProbeCorvo8, kProbeTessel6}}};
  for (const Case& c : cases) {
    // A new machine for each case starts the exchange counter again, so the count of 2 below
    // belongs to one run. Word 23 must print as 0023, in decimal and padded to four digits.
    create_machine(c.board, 1, 23, "FW ONE.23");
    // The file does not exist, yet the run ends with 0: with /v given, the /f argument does not
    // lead to an error.
    const ProcessResult result = run({"/v", "/f", "no-such-file.txt"});
    EXPECT_EQ(result.exit_code, 0) << c.board;
    EXPECT_EQ(test::log_lines(result.out), c.lines) << c.board;
    EXPECT_NE(result.out.find("EC FW VERSION = 0001_0023\nEC FW VERSION STRING = FW ONE.23\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(machine()->counters.exchanges, 2u) << "version and version string, nothing else";
  }
}

TEST_F(UlpmcflashCli, LicenceWithVersionPrintsTheNoticeFirst) {
  create_machine(sim::kBoardCorvo8);
  const ProcessResult result = run({"/v", "/l"});
  EXPECT_EQ(result.exit_code, 0);
  const auto notice = result.out.find("Open Source Software licenses:");
  const auto version = result.out.find("EC FW VERSION = 0003_0014\n");
  // Both positions are checked first because npos is the largest value: a missing version line
  // would otherwise pass the order check below.
  ASSERT_NE(notice, std::string::npos);
  ASSERT_NE(version, std::string::npos);
  EXPECT_LT(notice, version);
}

TEST_F(UlpmcflashCli, WithoutAnEcTheRunEndsWithFive) {
  const std::vector<std::string> expected = {kNoLogConf,
                                             kProbeCorvo8,
                                             kProbeTessel6,
                                             kProbeTessel8,
                                             "ERROR EC FW version read failed",
                                             "ERROR EC FW version read failed"};
  // No machine directory at all, an empty name, a directory that does not exist, one without a machine.
  for (const std::string& sim_dir : {std::string(), std::string("/nonexistent/ulpmc"), work_dir_.path()}) {
    // The directory is passed explicitly, so the marker default is not used, and the empty string
    // reaches the tool as it is.
    const ProcessResult result = run({"/f", "fw.txt"}, sim_dir);
    EXPECT_EQ(result.exit_code, 5) << sim_dir;
    EXPECT_EQ(test::log_lines(result.out), expected) << sim_dir;
    // No usage text: that belongs to a command line the tool cannot carry out, which ends with 2,
    // not 5.
    EXPECT_EQ(result.out.find("Usage:"), std::string::npos);
  }
}

TEST_F(UlpmcflashCli, LogConfFromTheWorkingDirectoryReplacesTheDefaults) {
  // Tessel6 is chosen because finding it logs an INFO line about Corvo8, giving the configuration
  // something to suppress.
  create_machine(sim::kBoardTessel6);
  // INFO off: the probing line and the line about the configuration disappear.
  work_dir_.write_file("log.conf", "* GLOBAL:\n   ENABLED = true\n   TO_FILE = false\n* INFO:\n   ENABLED = false\n");
  ProcessResult result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0);
  // No log lines remain, but the version is still printed, so it does not depend on the log
  // settings.
  EXPECT_EQ(test::log_lines(result.out), std::vector<std::string>{});
  EXPECT_NE(result.out.find("EC FW VERSION = 0003_0014"), std::string::npos);

  // A file the library cannot fully parse is the library's business: the run goes on.
  work_dir_.write_file("log.conf", "* GLOBAL:\n   NO_SUCH_KEY = 1\n");
  // Only the exit code and the version are checked here; the log lines are left open.
  result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("EC FW VERSION = 0003_0014"), std::string::npos);
}

// What a script sees: 2 for a command line the tool cannot carry out, before the EC is asked
// anything; the version and the usage text with 0 for no arguments at all.
TEST_F(UlpmcflashCli, CommandLineThatCannotBeCarriedOutEndsWithTwo) {
  // Created once for all four runs, so the exchange counter must still be 0 after the last one.
  create_machine(sim::kBoardCorvo8);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/F", "fw.txt"}, std::vector<std::string>{"/f"}, std::vector<std::string>{"fw.txt"},
        std::vector<std::string>{"/f", "fw.txt", "/n"}}) {
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments[0];
    const std::vector<std::string> lines = test::log_lines(result.out);
    // Must stop the test on a wrong count, as the next line reads the last element. Only that last
    // line is compared word for word.
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines.back(), "ERROR Command line not understood, error code 2!");
    EXPECT_NE(result.out.find("Usage:\n"), std::string::npos) << result.out;
    EXPECT_EQ(machine()->counters.exchanges, 0u) << arguments[0];
  }
  // Installs a driver on the same machine, which is named by --dir here instead of the environment
  // variable. The run without arguments below depends on this step, hence the ASSERT.
  ASSERT_EQ(
      test::run_process({ULPMC_SIM_BIN, "--dir", machine_dir_.path(), "driver", "install", "--product", "1.0.0.0"},
                        work_dir_.path())
          .exit_code,
      0);
  const ProcessResult none = run({});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.out.find("EC FW VERSION = 0003_0014\n"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("Usage:\n"), std::string::npos) << none.out;
  // Corvo8 answers the first probe, so the line about the configuration stands alone.
  EXPECT_EQ(test::log_lines(none.out), std::vector<std::string>{kNoLogConf});
}

}  // namespace
