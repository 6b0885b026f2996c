// Recorded runs replayed against the tool: each recording in tests/recordings gives the same exit
// code and the same log again; runs recorded here from the model with faults replay the same
// way; a recording edited in one written byte stops at that exchange; logs that are no recording
// are refused with a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

// Drives ulpmc-sim and the flashing tool as child processes in fresh temporary folders and judges
// them by exit status, standard error and log text. The centre is replay(): it loads a recording
// into a new machine folder, runs the tool with ULPMC_SIM_DIR naming that folder, then asks the
// simulator how far the replay got, and this order matters because the status describes the run
// just made. Table-driven suites feed it recordings from the folder and runs recorded on the spot.
// Logs are compared without timestamps, since those differ from run to run.
const std::string kRecordings = std::string(SAMPLES_DIR) + "/../tests/recordings";

// Reads the bytes unchanged, NULs included. A file that can't be opened gives the same empty
// string as an empty file, so callers test for emptiness to notice a missing one.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held; the stream closes on return, so a process started afterwards reads
// the full text.
void spill(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Splits at runs of whitespace without any quoting, so one word can't contain a space, and an
// empty text gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string word;
  while (in >> word) result.push_back(word);
  return result;
}

// The log with the timestamp of each line dropped.
std::string without_timestamps(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  std::string result;
  while (std::getline(in, line)) {
    // A stamp such as "2026-12-16 16:03:46,245 " fills indexes 0 to 23, with '-' at 4, the space
    // at 10 and ',' at 19, so the text proper starts at 24. The length test comes first and keeps
    // the indexing inside short lines; lines without a stamp stay whole.
    const bool stamped = line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[19] == ',';
    // Each line gets a newline back, so a log whose last line lacks one compares equal to a log
    // that has it.
    result += (stamped ? line.substr(24) : line) + "\n";
  }
  return result;
}

std::string tools_path() {
  const std::string pnpswitch = PNPSWITCH_BIN;
  const char* path = std::getenv("PATH");
  return pnpswitch.substr(0, pnpswitch.rfind('/')) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// Puts the program and its global --dir option before the subcommand: {"replay", log} becomes
// {ulpmc-sim, "--dir", machine, "replay", log}. The process gets the parent of `machine` as its
// folder, because the machine folder itself may not exist before the first command.
test::ProcessResult sim(const std::string& machine, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {ULPMC_SIM_BIN, "--dir", machine});
  return test::run_process(arguments, machine.substr(0, machine.rfind('/')));
}

// What is left of a replay once its temporary folders are gone: the tool's own result, the log it
// wrote, and the simulator's report asked for after the tool ended.
struct Replayed {
  test::ProcessResult tool;
  std::string log;
  test::ProcessResult status;
};

// Replays `recording` into a fresh machine and runs the tool with `arguments` in a folder that
// holds `files`.
Replayed replay(const std::string& recording, const std::vector<std::string>& files,
                const std::vector<std::string>& arguments) {
  // Both folders are removed when this function returns, so the log and the status have to be
  // copied into the result before that.
  test::TempDir machine;
  test::TempDir work;
  const std::string dir = machine.path() + "/m";
  const test::ProcessResult prepared = sim(dir, {"replay", recording});
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that returns
  // void. After a failure here the tool still runs, and more failures may follow from this one.
  EXPECT_EQ(prepared.exit_code, 0) << prepared.err;
  for (const std::string& file : files) {
    // Files are copied under their base name, so "samples/a.txt" becomes "a.txt" and the tool's
    // arguments can name it without a folder. A name without a slash works too: npos + 1 is 0,
    // which keeps the whole name.
    work.write_file(file.substr(file.rfind('/') + 1), slurp(file));
  }
  std::vector<std::string> argv = {ULPMCFLASH_BIN};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Replayed result;
  result.tool = test::run_process(argv, work.path(), {{"ULPMC_SIM_DIR", dir}, {"PATH", tools_path()}});
  result.log = slurp(work.path() + "/myeasylog.log");
  result.status = sim(dir, {"replay", "--status"});
  return result;
}

// One row of recordings.tsv. `files` and `arguments` stay as written, separated by spaces, until
// the test splits them with words().
struct RecordingCase {
  std::string name;
  int exit_code = -1;
  std::string files;
  std::string arguments;
};
// GoogleTest finds this overload by the argument's type and shows the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const RecordingCase& c, std::ostream* out) { *out << c.name; }

// Runs while the suites are being registered, before the first test, and again inside the
// RecordingTable test. A missing table file gives no rows, which the minimum size in that test
// turns into a failure.
std::vector<RecordingCase> recording_table() {
  std::vector<RecordingCase> cases;
  std::istringstream in(slurp(kRecordings + "/recordings.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    RecordingCase c;
    std::string code;
    // Columns are split at single tabs so that an empty one keeps its place:
    // "name<tab>0<tab><tab>/c" gives empty `files` and "/c" as `arguments`. A row that ends early
    // leaves the remaining fields empty.
    std::getline(fields, c.name, '\t');
    std::getline(fields, code, '\t');
    std::getline(fields, c.files, '\t');
    std::getline(fields, c.arguments, '\t');
    c.exit_code = std::atoi(code.c_str());
    cases.push_back(c);
  }
  return cases;
}

class RecordingReplay : public ::testing::TestWithParam<RecordingCase> {};

// The recording serves twice, as the script the simulated machine follows and as the log the tool
// is expected to write. That is why the comparison covers the whole file.
TEST_P(RecordingReplay, GivesTheSameExitCodeAndLog) {
  const RecordingCase& c = GetParam();
  const std::string recording = kRecordings + "/" + c.name + ".log";
  std::vector<std::string> files;
  // Paths in the table are relative to the folder above SAMPLES_DIR.
  for (const std::string& file : words(c.files)) files.push_back(std::string(SAMPLES_DIR) + "/../" + file);
  const Replayed r = replay(recording, files, words(c.arguments));
  EXPECT_EQ(r.tool.exit_code, c.exit_code);
  EXPECT_EQ(without_timestamps(r.log), without_timestamps(slurp(recording)));
  EXPECT_EQ(r.status.exit_code, 0) << r.status.out;
  // A matching log isn't enough: the status must also call the replay complete.
  EXPECT_NE(r.status.out.find("; complete"), std::string::npos) << r.status.out;
  // A replay that stops reports it on the tool's standard error with this prefix, as the
  // edited-packet test below expects, so its absence is part of success.
  EXPECT_EQ(r.tool.err.find("ulpmc-sim replay:"), std::string::npos) << r.tool.err;
}

// The recording's name becomes part of the test's name, so names in the table must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Recordings, RecordingReplay, ::testing::ValuesIn(recording_table()),
                         [](const ::testing::TestParamInfo<RecordingCase>& p) { return p.param.name; });

// Goes from the table to the folder: each row needs a log with something in it. Since slurp()
// gives "" for a missing file, one check covers both a missing and an empty log.
TEST(RecordingTable, HoldsEveryRecordingOfTheFolder) {
  const std::vector<RecordingCase> cases = recording_table();
  EXPECT_GE(cases.size(), 10u);
  for (const RecordingCase& c : cases) {
    EXPECT_FALSE(slurp(kRecordings + "/" + c.name + ".log").empty()) << c.name;
  }
}

// Runs recorded here from the model, with the faults of a case; none of them is in the folder.
struct ModelCase {
  // Becomes part of the test's name, under the same rule as the recording names.
  const char* name;
  const char* board;
  const char* vendor;
  // KEY=VALUE settings for `ulpmc-sim set`, applied to the machine before the run is recorded.
  std::vector<std::string> keys;
  // Passed to the tool twice, once while recording and once while replaying; different arguments
  // would make it ask for other exchanges than those recorded.
  std::vector<std::string> arguments;
};
void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

std::string sample() { return std::string(SAMPLES_DIR) + "/ulpmc_fw_3_1_multi.txt"; }

// Each test gets its own machine_, which holds the simulated machine in "m" and the recorded log
// beside it. Both tests call record() first and hand its log to replay(), which builds a second
// machine without the case's faults, so any failure seen there comes from the recording.
class ModelRecording : public ::testing::TestWithParam<ModelCase> {
 protected:
  // Records the case's run into `log`; returns the tool's exit code.
  int record(const std::string& log) {
    const ModelCase& c = GetParam();
    const std::string dir = machine_.path() + "/m";
    // init has to come first, because the driver and the settings belong to a machine that exists.
    // The recording is the last step, so that it runs with all of them in place.
    EXPECT_EQ(sim(dir, {"init", "--board", c.board, "--vendor", c.vendor}).exit_code, 0);
    EXPECT_EQ(sim(dir, {"driver", "install", "--product", "1.0"}).exit_code, 0);
    std::vector<std::string> set = {"set", "clock=virtual"};
    set.insert(set.end(), c.keys.begin(), c.keys.end());
    const test::ProcessResult configured = sim(dir, set);
    EXPECT_EQ(configured.exit_code, 0) << configured.err;
    // --with supplies the firmware file to the folder the program runs in, where the arguments
    // refer to it by base name. The "--" ends the options of `record`, so what follows goes to the
    // tool.
    std::vector<std::string> command = {"record", "--with", sample(), log, "--", ULPMCFLASH_BIN};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const test::ProcessResult recorded = sim(dir, command);
    // `record` succeeds even when the recorded program fails; the program's own code is in the
    // printed text.
    EXPECT_EQ(recorded.exit_code, 0) << recorded.err;
    EXPECT_EQ(recorded.out.rfind("exit code ", 0), 0u) << recorded.out;
    // "exit code " is ten characters long, so reading starts at the number: "exit code 3\n" gives
    // 3. The line above checks that the output really begins with that prefix.
    return std::atoi(recorded.out.c_str() + 10);
  }

  test::TempDir machine_;
};

// The exit code isn't fixed in the table: whatever the faulty run returned, failure included, is
// what the replay must return.
TEST_P(ModelRecording, ReplaysToTheSameLog) {
  const std::string log = machine_.path() + "/run.log";
  const int code = record(log);
  const Replayed r = replay(log, {sample()}, GetParam().arguments);
  EXPECT_EQ(r.tool.exit_code, code);
  EXPECT_EQ(without_timestamps(r.log), without_timestamps(slurp(log)));
  EXPECT_EQ(r.status.exit_code, 0) << r.status.out;
}

// One byte changed in the last packet written before the reset: the replay stops there, names
// that line and byte, and the tool fails as on a dead channel.
TEST_P(ModelRecording, EditedPacketStopsAtItsExchange) {
  const std::string log = machine_.path() + "/run.log";
  const int code = record(log);
  std::string text = slurp(log);
  const std::string marker = test::fill(kMsgWritingBytes, " 0x80");
  // Searches backwards from the reset message for a write whose dump starts with 0x80. If the run
  // never logs a reset, find() gives npos and the search starts at the end of the log.
  size_t at = text.rfind(marker, text.find(kMsgApplyingReset));
  // Second attempt for a log in which the reset message comes before the first such packet: then
  // the last packet anywhere is taken.
  if (at == std::string::npos) at = text.rfind(marker);
  if (at == std::string::npos) GTEST_SKIP() << "this run writes no bootloader packet to edit";
  const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1;
  // The fourth byte (the command) becomes another one.
  const size_t byte = at + std::string(test::fill(kMsgWritingBytes, "")).size() + 3 * 5 + 3;
  // The digit always changes and stays a hex digit: 0x3A becomes 0x1A, and 0x19 becomes 0x79. The
  // line keeps its form, so the log still loads and the difference shows up only when the tool
  // writes.
  text[byte] = text[byte] == '1' ? '7' : '1';
  spill(log, text);
  const Replayed r = replay(log, {sample()}, GetParam().arguments);
  EXPECT_NE(r.tool.exit_code, 0);
  (void)code;
  // Exit status 1 marks a replay that stopped, against 0 in the tests where it ran through.
  EXPECT_EQ(r.status.exit_code, 1);
  EXPECT_NE(r.status.out.find("stopped: exchange "), std::string::npos) << r.status.out;
  EXPECT_NE(r.status.out.find("(log line " + std::to_string(line) + "): expected a write of"), std::string::npos)
      << r.status.out;
  // Bytes are counted from 1 here, so the edited fourth byte is reported as 4.
  EXPECT_NE(r.status.out.find("(first difference at byte 4)"), std::string::npos) << r.status.out;
  EXPECT_NE(r.tool.err.find("ulpmc-sim replay: exchange "), std::string::npos) << r.tool.err;
  EXPECT_NE(without_timestamps(r.log).find(std::string("ERROR [default] ") + kMsgIoctlFailed), std::string::npos);
}

// Each row runs through both tests above. A rate is in parts per million, so rate:30000 hits about
// 3 percent of the chances, and the rows with rates fix a seed as well. An nth counts occurrences
// from the start of the run, so a change in the order or number of the tool's exchanges moves the
// fault to another place.
INSTANTIATE_TEST_SUITE_P(
    Faults, ModelRecording,
    ::testing::Values(
        ModelCase{"Corvo8PackMultiSection", "corvo8", "1", {"accessory-id=1"}, {"/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{"RandomChannelFaults",
                  "tessel8",
                  "0",
                  {"seed=7", "fault.ioctl-failure=rate:30000", "fault.short-reply=rate:20000,value:2",
                   "fault.close-failure=rate:10000,value:6"},
                  {"/f", "ulpmc_fw_3_1_multi.txt", "/t"}},
        ModelCase{"RandomProtocolFaults",
                  "tessel6",
                  "2",
                  {"seed=11", "fault.bad-crc=rate:20000", "fault.ack-byte=rate:20000", "fault.flash-bit-flip=nth:3"},
                  {"/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{"InterfaceGoneMidFlash",
                  "tessel8",
                  "0",
                  {"fault.interface-absent=nth:14,times:6"},
                  {"/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{"OpenRefusedThenTestMode",
                  "corvo8",
                  "0",
                  {"fault.open-refused=nth:9,times:2"},
                  {"/f", "ulpmc_fw_3_1_multi.txt", "/n", "2"}},
        ModelCase{"BootloaderLeftOver", "tessel6", "1", {"mode=bootloader"}, {"/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{
            "VersionStringReadFails", "tessel6", "1", {"fault.ioctl-failure=nth:2"}, {"/f", "ulpmc_fw_3_1_multi.txt"}},
        // Exchanges 35 and 36 are the version reads after the reset of this run.
        ModelCase{"VersionReadAfterResetFails",
                  "tessel8",
                  "0",
                  {"fault.ioctl-failure=nth:35"},
                  {"/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{"VersionStringReadAfterResetFails",
                  "tessel8",
                  "0",
                  {"fault.ioctl-failure=nth:36"},
                  {"/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{"Corvo8SocReadFails",
                  "corvo8",
                  "0",
                  {"accessory-id=1", "charging-status=0x200", "fault.close-failure=nth:5"},
                  {"/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{"Corvo8CheckLowExternal",
                  "corvo8",
                  "0",
                  {"accessory-id=1", "charging-status=0x200", "external-soc=3"},
                  {"/c", "/f", "ulpmc_fw_3_1_multi.txt"}},
        ModelCase{"NoBoardAnswers",
                  "tessel8",
                  "0",
                  {"fault.interface-absent=nth:1,times:5"},
                  {"/f", "ulpmc_fw_3_1_multi.txt"}}),
    [](const ::testing::TestParamInfo<ModelCase>& p) { return std::string(p.param.name); });

// Texts that are no recording of a run: `ulpmc-sim replay` says why and fails, never hangs.
struct BadLog {
  const char* name;
  // A std::string, since one text holds NUL bytes and others are cut from a real recording.
  std::string text;
  // Only a part of the expected message; the test searches for it in standard error.
  const char* message;
};
void PrintTo(const BadLog& c, std::ostream* out) { *out << c.name; }

std::string sample_recording() { return slurp(kRecordings + "/tessel8_flash_touch.log"); }

std::string cut_inside_dump() {
  const std::string text = sample_recording();
  // Finds the first line that announces 8 bytes read. Its last ten characters are dropped while
  // its newline stays, so the line ends properly but its dump is shorter than the count it states.
  const size_t read = text.find(test::fill(kMsgReadBytes, 8, ""));
  const size_t end = text.find('\n', read);
  return text.substr(0, end - 10) + "\n" + text.substr(end + 1);
}

std::string stray_channel_line() {
  std::string text = sample_recording();
  const size_t at = text.find(std::string("INFO [default] ") + kMsgEnteringBsl);
  // `at` points behind the timestamp, so the insertion goes one past the newline before it, to the
  // start of that line. The added line has a valid form and a known message; what makes it wrong
  // is its place, away from any write or read.
  text.insert(text.rfind('\n', at) + 1,
              std::string("2026-12-16 16:03:46,245 ERROR [default] ") + kMsgIoctlFailed + "\n");
  return text;
}

class BadRecording : public ::testing::TestWithParam<BadLog> {};

TEST_P(BadRecording, IsRefusedWithAMessage) {
  test::TempDir machine;
  // The machine folder "m" is never initialised here, so the replay command meets the log with
  // nothing else prepared.
  const std::string log = machine.write_file("given.log", GetParam().text);
  const test::ProcessResult r = sim(machine.path() + "/m", {"replay", log});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // A refused log must leave no replay behind, not even a partial one.
  EXPECT_EQ(sim(machine.path() + "/m", {"replay", "--status"}).out, "replay: none\n");
}

// The length 7 in the Binary row is needed because the text has a NUL after "2026"; without it the
// string would end there after four characters. CutMidLine relies on character 4000 of the sample
// recording falling inside a line. The last row breaks off after a write and a failed read, so
// each line is valid and only the end is wrong.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadRecording,
    ::testing::Values(BadLog{"Empty", "", "the file is empty"},
                      BadLog{"NotALog", "hello\nworld\n", "no line of the form"},
                      BadLog{"Binary", std::string("2026\0\1\2", 7) + "\n", "NUL bytes"},
                      BadLog{"CutMidLine", sample_recording().substr(0, 4000), "ends in the middle of a line"},
                      BadLog{"CutInsideADump", cut_inside_dump(), "(cut off or edited?)"},
                      BadLog{"ForeignProgram", "2026-12-16 16:03:46,223 INFO [default] Server started on port 80\n",
                             "none of its lines is one this tool writes"},
                      BadLog{"StrayChannelLine", stray_channel_line(), "channel line that belongs to no exchange"},
                      BadLog{"CutAfterAFailedRead",
                             "2026-12-16 16:03:46,223 INFO [default] " + test::fill(kMsgLogConfigMissing, "log.conf") +
                                 "\n2026-12-16 16:03:46,224 TRACE [default] [FUNCTION] [FILE:0] " +
                                 test::fill(kMsgWritingBytes, " 0xF0") + "\n2026-12-16 16:03:46,224 ERROR [default] " +
                                 kMsgIoctlFailed + "\n2026-12-16 16:03:46,224 ERROR [default] " + kMsgReadFailed + "\n",
                             "the run ends in the middle of an exchange"}),
    [](const ::testing::TestParamInfo<BadLog>& p) { return std::string(p.param.name); });

// A log that holds several runs: the last is replayed unless another is named.
TEST(ReplayRuns, PicksTheRunAsked) {
  test::TempDir machine;
  // The runs count from 1 in file order: the sample flash is run 1 and the run with the old driver
  // is run 2. Their different driver versions show below which one was picked.
  const std::string two = sample_recording() + slurp(kRecordings + "/driver_too_old.log");
  const std::string log = machine.write_file("two.log", two);
  const test::ProcessResult last = sim(machine.path() + "/m", {"replay", "--check", log});
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_EQ(last.out.rfind("run 2 of 2", 0), 0u) << last.out;
  EXPECT_NE(last.out.find("driver 0.9 (too old)"), std::string::npos) << last.out;
  const test::ProcessResult first = sim(machine.path() + "/m", {"replay", "--check", "--run", "1", log});
  EXPECT_EQ(first.out.rfind("run 1 of 2", 0), 0u) << first.out;
  EXPECT_NE(first.out.find("driver 1.0"), std::string::npos) << first.out;
  // A run number beyond the two in the file is refused with the same status as a bad command line.
  EXPECT_EQ(sim(machine.path() + "/m", {"replay", "--run", "3", log}).exit_code, 2);
}

// `record` works in a folder under TMPDIR, whatever its name holds, and takes it away again with
// everything the program left there.
TEST(Record, KeepsTheLogAndRemovesItsWorkFolder) {
  test::TempDir machine;
  const std::string dir = machine.path() + "/m";
  ASSERT_EQ(sim(dir, {"init", "--board", "tessel8"}).exit_code, 0);
  // The space, the apostrophe and "$(here)" would each change a shell command that contained this
  // path without proper quoting, so the test covers names a plain one would let through.
  const std::string tmp = machine.path() + "/it's $(here)";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  const std::string firmware = machine.write_file("fw.txt", "@8000\nFF\nq\n");
  const std::string log = machine.path() + "/run.log";
  const test::ProcessResult recorded =
      test::run_process({ULPMC_SIM_BIN, "--dir", dir, "record", "--with", firmware, log, "--", "/bin/sh", "-c",
                         "cat fw.txt > myeasylog.log; mkdir -p left/behind; echo more > left/behind/file; exit 3"},
                        machine.path(), {{"TMPDIR", tmp}});
  EXPECT_EQ(recorded.exit_code, 0) << recorded.err;
  EXPECT_EQ(recorded.out, "exit code 3\n");
  EXPECT_EQ(recorded.err, "");
  EXPECT_EQ(slurp(log), "@8000\nFF\nq\n");
  // rmdir removes only an empty folder, so its success proves that nothing was left in it.
  EXPECT_EQ(::rmdir(tmp.c_str()), 0) << "the work folder is still in " << tmp;
}

// The release's log.conf keeps TRACE off the console and every line in ulpmcflash.log, to which each
// run adds: a check and a flash from that folder, replayed, give the flash again, line for line.
TEST(ReplayRuns, LogOfTheShippedLogConfReplaysItsLastRun) {
  test::TempDir machine;
  test::TempDir work;
  const std::string dir = machine.path() + "/m";
  ASSERT_EQ(sim(dir, {"init", "--board", "tessel8"}).exit_code, 0);
  ASSERT_EQ(sim(dir, {"driver", "install", "--product", "1.0"}).exit_code, 0);
  ASSERT_EQ(sim(dir, {"set", "clock=virtual"}).exit_code, 0);
  work.write_file("log.conf", slurp(ULPMC_SHIPPED_LOG_CONF));
  work.write_file("ulpmc_fw_3_1_multi.txt", slurp(sample()));
  const std::map<std::string, std::string> environment = {{"ULPMC_SIM_DIR", dir}, {"PATH", tools_path()}};
  const test::ProcessResult check =
      test::run_process({ULPMCFLASH_BIN, "/c", "/f", "ulpmc_fw_3_1_multi.txt"}, work.path(), environment);
  ASSERT_EQ(check.exit_code, 0) << check.out;
  // Taken between the two runs, because its length is what later separates the flash's part of the
  // log from the check's.
  const std::string after_check = slurp(work.path() + "/ulpmcflash.log");
  const test::ProcessResult flash =
      test::run_process({ULPMCFLASH_BIN, "/f", "ulpmc_fw_3_1_multi.txt"}, work.path(), environment);
  ASSERT_EQ(flash.exit_code, 0) << flash.out;
  const std::string log = slurp(work.path() + "/ulpmcflash.log");
  // The first log must be an unchanged prefix of the second; otherwise the cut on the next line
  // would fall at the wrong place.
  ASSERT_EQ(log.compare(0, after_check.size(), after_check), 0) << "the flash adds to the check's log";
  const std::string flash_log = log.substr(after_check.size());

  // Only the firmware is copied and no log.conf, so the tool logs to myeasylog.log, where replay()
  // looks. No run is named, so the last one, the flash, is replayed.
  const Replayed r = replay(work.path() + "/ulpmcflash.log", {sample()}, {"/f", "ulpmc_fw_3_1_multi.txt"});
  EXPECT_EQ(r.tool.exit_code, 0);
  // Replayed without a log.conf, the run logs its default first line, and the rest as recorded.
  const std::string replayed = without_timestamps(r.log);
  const std::string recorded = without_timestamps(flash_log);
  // Both texts are compared from their first newline on, which leaves out the line about the log
  // configuration and keeps everything after it.
  EXPECT_EQ(replayed.substr(replayed.find('\n')), recorded.substr(recorded.find('\n')));
  EXPECT_EQ(recorded.substr(0, recorded.find('\n')), "INFO [default] " + test::fill(kMsgLogConfigFound, "log.conf"));
  EXPECT_EQ(r.status.exit_code, 0) << r.status.out;
  EXPECT_NE(r.status.out.find("; complete"), std::string::npos) << r.status.out;
}

}  // namespace
