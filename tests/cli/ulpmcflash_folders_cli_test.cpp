// ulpmcflash as a process, started the ways Windows users start it: the tool and PnpSwitch.exe
// in a folder of their own, a log.conf as Windows editors save it or one that is no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <utility>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ec_machine.h"
#include "host/sim_state.h"
#include "support/process.h"
#include "support/sim_machine.h"
#include "support/switch_history.h"
#include "support/messages.h"

namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The console output with the progress dots taken off the starts of the lines they stand before.
std::string without_dots(const std::string& output) {
  std::string result;
  bool line_start = true;
  for (const char c : output) {
    if (line_start && c == '.') continue;
    line_start = c == '\n';
    result += c;
  }
  return result;
}

const std::string kNoLogConf = test::logged("INFO", kMsgLogConfigMissing, "log.conf");
const std::string kToolNotFound = test::logged("ERROR", kMsgToolNotFound, "PnpSwitch.exe");

class UlpmcflashFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_machine();
    fs::copy_file(fs::path(SAMPLES_DIR) / "ulpmc_fw_2_5.txt", fs::path(work_dir_.path()) / "fw.txt");
  }

  void fresh_machine() {
    auto machine = std::make_unique<sim::Machine>();
    sim::machine_init(*machine, sim::kBoardTessel8);
    machine->virtual_clock = 1;
    ASSERT_TRUE(sim::save_machine(machine_dir_.path(), *machine));
  }

  // A folder of `name` below the scratch dir holding copies of ulpmcflash and PnpSwitch.exe.
  std::string tool_folder(const std::string& name) {
    const fs::path folder = fs::path(tools_dir_.path()) / name;
    fs::create_directories(folder);
    fs::copy_file(ULPMCFLASH_BIN, folder / "ulpmcflash");
    fs::copy_file(PNPSWITCH_BIN, folder / "PnpSwitch.exe");
    return folder.string();
  }

  // Runs `program` in the work dir; PATH holds only the system's folders, no PnpSwitch.exe.
  ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    return test::run_process(arguments, work_dir_.path(),
                             {{"ULPMC_SIM_DIR", machine_dir_.path()}, {"PATH", "/usr/bin:/bin"}});
  }

  // Runs `program` in `folder`, as run() does.
  ProcessResult run_in(const std::string& folder, const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    return test::run_process(arguments, folder, {{"ULPMC_SIM_DIR", machine_dir_.path()}, {"PATH", "/usr/bin:/bin"}});
  }

  std::unique_ptr<sim::Machine> machine() const {
    auto loaded = std::make_unique<sim::Machine>();
    EXPECT_TRUE(sim::load_machine(machine_dir_.path(), *loaded));
    return loaded;
  }

  static std::string command(const std::string& program, const char* device, const char* enable) {
    return test::logged("TRACE", kMsgExecutingCommand, "") + program +
           " /c \"{72631e54-78a4-11d0-bcf7-00aa00b7b32a}\" /d \"ACPI\\PNP0C0A\\" + device + "\" /e " + enable;
  }

  TempDir machine_dir_;
  TempDir work_dir_;
  TempDir tools_dir_;
};

// Run from another folder, the tool runs the PnpSwitch.exe beside it by its quoted full path;
// characters the shell would act on stay part of the name.
TEST_F(UlpmcflashFolders, PnpSwitchBesideTheToolIsRunByItsFullPath) {
  for (const std::string name : {"my tools/\xC3\xA9 \xD0\xBF", "a $(touch injected) `touch injected` 'x' \\ & b"}) {
    const std::string folder = tool_folder(name);
    const ProcessResult result = run(folder + "/ulpmcflash", {"/d", "/f", "fw.txt"});
    EXPECT_EQ(result.exit_code, 0) << name << "\n" << result.out;
    const std::vector<std::string> lines = test::log_lines(result.out);
    const std::string quoted = "\"" + folder + "/PnpSwitch.exe\"";
    EXPECT_NE(std::find(lines.begin(), lines.end(), command(quoted, "1", "false")), lines.end()) << result.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), command(quoted, "1", "true")), lines.end()) << result.out;
    EXPECT_EQ(test::history_of(*machine()), (std::vector<test::Switch>{test::off(test::B1), test::on(test::B1)}));
    EXPECT_FALSE(fs::exists(fs::path(work_dir_.path()) / "injected"));
    fs::remove_all(fs::path(tools_dir_.path()) / name);
    auto reset = machine();
    sim::machine_reset_counters(*reset);
    ASSERT_TRUE(sim::save_machine(machine_dir_.path(), *reset));
  }
}

// A folder name the command interpreter would act on even inside quotes: nothing is run.
TEST_F(UlpmcflashFolders, FolderThatWouldChangeTheCommandIsRefused) {
  for (const std::string name : {"100%PATH%", "say \"hi\"", "wow!"}) {
    const std::string folder = tool_folder(name);
    const ProcessResult result = run(folder + "/ulpmcflash", {"/d", "/f", "fw.txt"});
    EXPECT_EQ(result.exit_code, 8) << name;
    const std::vector<std::string> lines = test::log_lines(result.out);
    const std::string refusal = test::logged("ERROR", kMsgToolPathUnsafe, "PnpSwitch.exe", folder + "/PnpSwitch.exe");
    EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end()) << result.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), test::logged("ERROR", kMsgUnableToDisable, "battery 1", -1)),
              lines.end())
        << result.out;
    EXPECT_TRUE(test::history_of(*machine()).empty()) << name;
  }
}

// The current directory's PnpSwitch.exe comes first and is run as the interpreter finds it; with
// none there, beside the program or on the PATH, nothing is run and the run stops.
TEST_F(UlpmcflashFolders, CurrentDirectoryFirstThenBesideThenAsFound) {
  const std::string folder = tool_folder("tools");
  fs::copy_file(PNPSWITCH_BIN, fs::path(work_dir_.path()) / "PnpSwitch.exe");
  ProcessResult result = run(folder + "/ulpmcflash", {"/d", "/f", "fw.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), command("PnpSwitch.exe", "1", "false")), lines.end()) << result.out;

  fs::remove(fs::path(work_dir_.path()) / "PnpSwitch.exe");
  fs::remove(fs::path(folder) / "PnpSwitch.exe");
  result = run(folder + "/ulpmcflash", {"/d", "/f", "fw.txt"});
  EXPECT_EQ(result.exit_code, 8);
  lines = test::log_lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kToolNotFound) << result.out;
  EXPECT_EQ(lines.back(), test::logged("ERROR", kMsgFlashingFailed, 8)) << result.out;
  EXPECT_EQ(std::find(lines.begin(), lines.end(), command("PnpSwitch.exe", "1", "false")), lines.end()) << result.out;
}

// In each place only a file counts: a folder named PnpSwitch.exe in the current directory is
// passed over for the tool beside the program, and with none there the check and the flash stop
// with 8 alike. A file there that is no program stops both too, before anything is switched.
TEST_F(UlpmcflashFolders, OnlyAProgramCountsAsTheTool) {
  const std::string folder = tool_folder("tools");
  const fs::path in_work_dir = fs::path(work_dir_.path()) / "PnpSwitch.exe";
  fs::create_directory(in_work_dir);
  ProcessResult result = run(folder + "/ulpmcflash", {"/d", "/f", "fw.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), command("\"" + folder + "/PnpSwitch.exe\"", "1", "false")),
            lines.end())
      << result.out;

  fs::remove(fs::path(folder) / "PnpSwitch.exe");
  struct Case {
    const char* what;
    std::string error;
  };
  const Case cases[] = {
      {"a folder", kToolNotFound},
      {"a file that is no program", test::logged("ERROR", kMsgToolNotAProgram, "PnpSwitch.exe", kPlaceCurrentFolder)}};
  for (const Case& c : cases) {
    if (std::string(c.what) != "a folder") {
      fs::remove(in_work_dir);
      work_dir_.write_file("PnpSwitch.exe", "not a program\n");
    }
    fresh_machine();
    result = run(folder + "/ulpmcflash", {"/d", "/c", "/f", "fw.txt"});
    EXPECT_EQ(result.exit_code, 8) << c.what << "\n" << result.out;
    lines = test::log_lines(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.error) << c.what;
    EXPECT_EQ(lines.back(), test::logged("ERROR", kMsgCheckFailed, 8)) << c.what;
    result = run(folder + "/ulpmcflash", {"/d", "/f", "fw.txt"});
    EXPECT_EQ(result.exit_code, 8) << c.what << "\n" << result.out;
    lines = test::log_lines(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.error) << c.what;
    EXPECT_EQ(lines.back(), test::logged("ERROR", kMsgFlashingFailed, 8)) << c.what;
    EXPECT_TRUE(test::history_of(*machine()).empty()) << c.what;
    EXPECT_EQ(machine()->counters.bsl_entries, 0u) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(machine_dir_.path()) / "drive_c/ProgramData/ulpmcflash/disabled-devices.txt"));
  }
}

// Notepad's UTF-8: a byte-order mark and CR LF. The settings apply (INFO off) and the library
// has nothing to complain about on standard error.
TEST_F(UlpmcflashFolders, LogConfWithByteOrderMarkAndCrLfApplies) {
  work_dir_.write_file(
      "log.conf",
      "\xEF\xBB\xBF* GLOBAL:\r\n   ENABLED = true\r\n   TO_FILE = false\r\n* INFO:\r\n   ENABLED = false\r\n");
  const ProcessResult result = run(ULPMCFLASH_BIN, {"/v"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(test::log_lines(result.out), std::vector<std::string>{});
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find(test::version_line("0001_0000")), std::string::npos) << result.out;
}

// Notepad's "Unicode": UTF-16 LE with its byte-order mark, here with a character beyond the
// basic plane in a comment. It is read as the same text: the settings apply, no complaint.
TEST_F(UlpmcflashFolders, LogConfInUtf16Applies) {
  const std::string text =
      "## log settings \xF0\x9F\x94\xA7 \xC3\xA9\r\n* GLOBAL:\r\n   ENABLED = true\r\n"
      "   TO_FILE = false\r\n* INFO:\r\n   ENABLED = false\r\n";
  std::u16string wide = u"\uFEFF";
  for (std::size_t i = 0; i < text.size();) {
    // Decode the few UTF-8 forms the text uses.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80u) {
      wide += static_cast<char16_t>(c);
      i += 1;
    } else if (c < 0xE0u) {
      wide += static_cast<char16_t>(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
      i += 2;
    } else {
      const std::uint32_t code = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                                 ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                                 (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      wide += static_cast<char16_t>(0xD800u + ((code - 0x10000u) >> 10));
      wide += static_cast<char16_t>(0xDC00u + ((code - 0x10000u) & 0x3FFu));
      i += 4;
    }
  }
  std::string bytes;
  for (const char16_t unit : wide) {
    bytes += static_cast<char>(unit & 0xFFu);
    bytes += static_cast<char>(unit >> 8);
  }
  work_dir_.write_file("log.conf", bytes);
  const ProcessResult result = run(ULPMCFLASH_BIN, {"/v"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(test::log_lines(result.out), std::vector<std::string>{});
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find(test::version_line("0001_0000")), std::string::npos) << result.out;
}

// A log.conf that is no file on a disk would stall or flood the run: it counts as absent.
TEST_F(UlpmcflashFolders, LogConfThatIsNoRegularFileCountsAsAbsent) {
  const std::string conf = work_dir_.path() + "/log.conf";
  const std::vector<std::function<int()>> makers = {[&] { return ::mkfifo(conf.c_str(), 0600); },
                                                    [&] { return ::symlink("/dev/zero", conf.c_str()); },
                                                    [&] { return ::mkdir(conf.c_str(), 0700); }};
  for (const auto& make : makers) {
    fs::remove_all(conf);
    ASSERT_EQ(make(), 0);
    const ProcessResult result = run(ULPMCFLASH_BIN, {"/v"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(test::log_lines(result.out),
              (std::vector<std::string>{kNoLogConf, test::logged("INFO", kMsgProbeNext, "Corvo8", "Tessel6"),
                                        test::logged("INFO", kMsgProbeNext, "Tessel6", "Tessel8/10")}));
  }
}

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct LogPlace {
  const char* name;
  std::string file_name;  // FILENAME in the log.conf beside the tool ("" for none); <tools>, <elsewhere>
  std::string lands_at;   // where the log must be found; <tools>, <elsewhere>
};

void PrintTo(const LogPlace& c, std::ostream* out) { *out << c.name; }

class LogBesideTheTool : public UlpmcflashFolders, public ::testing::WithParamInterface<LogPlace> {};

// Started by its full path from another folder, as a management tool starts it, with the zip's
// files beside it: the log goes where the log.conf beside the tool says, its folders made, and
// nothing is written into the folder it was started from.
TEST_P(LogBesideTheTool, LandsWhereItsLogConfSaysAndNotInTheCurrentFolder) {
  const LogPlace& c = GetParam();
  const std::string tools = tool_folder("ulpmc tools");
  TempDir elsewhere;
  TempDir current;
  const auto placed = [&](std::string text) {
    for (const auto& [mark, path] :
         {std::pair<std::string, std::string>{"<tools>", tools}, {"<elsewhere>", elsewhere.path()}}) {
      const std::size_t at = text.find(mark);
      if (at != std::string::npos) text.replace(at, mark.size(), path);
    }
    return text;
  };
  std::string conf = "* GLOBAL:\n   ENABLED = true\n";
  if (!c.file_name.empty()) conf += "   FILENAME = \"" + placed(c.file_name) + "\"\n";
  std::ofstream(tools + "/log.conf") << conf;
  const ProcessResult result =
      run_in(current.path(), tools + "/ulpmcflash", {"/d", "/f", work_dir_.path() + "/fw.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(entries_of(current.path()), std::vector<std::string>{}) << "nothing in the current folder";
  const std::vector<std::string> lines = test::log_lines(without_dots(result.out));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), test::logged("INFO", kMsgLogConfigFound, "log.conf"));
  EXPECT_EQ(lines.back(), test::logged("INFO", kMsgFlashingSucceeded));
  const std::string log_file = placed(c.lands_at);
  ASSERT_TRUE(fs::is_regular_file(log_file)) << log_file;
  EXPECT_EQ(test::log_lines(read_file(log_file)), lines);
}

INSTANTIATE_TEST_SUITE_P(Places, LogBesideTheTool,
                         ::testing::Values(LogPlace{"RelativeName", "ulpmcflash.log", "<tools>/ulpmcflash.log"},
                                           LogPlace{"RelativeInMissingFolders", "logs/run 1/ulpmcflash.log",
                                                    "<tools>/logs/run 1/ulpmcflash.log"},
                                           LogPlace{"AbsoluteInMissingFolders",
                                                    "<elsewhere>/collected/\xC3\xA9/ulpmcflash.log",
                                                    "<elsewhere>/collected/\xC3\xA9/ulpmcflash.log"},
                                           LogPlace{"NoName", "", "<tools>/myeasylog.log"}),
                         [](const ::testing::TestParamInfo<LogPlace>& p) { return std::string(p.param.name); });

// The current folder's log.conf comes first; a log.conf that writes no file leaves none behind.
TEST_F(UlpmcflashFolders, LogConfInTheCurrentFolderComesFirst) {
  const std::string tools = tool_folder("tools");
  std::ofstream(tools + "/log.conf") << "* GLOBAL:\n   FILENAME = \"beside.log\"\n";
  TempDir current;
  current.write_file("log.conf", "* GLOBAL:\n   TO_FILE = false\n");
  const ProcessResult result = run_in(current.path(), tools + "/ulpmcflash", {"/v"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(test::log_lines(result.out).front(), test::logged("INFO", kMsgLogConfigFound, "log.conf"));
  EXPECT_EQ(entries_of(current.path()), std::vector<std::string>{"log.conf"});
  EXPECT_FALSE(fs::exists(tools + "/beside.log"));
}

// A folder of the log file that cannot be made (a file stands in its way) is said; the run goes on.
TEST_F(UlpmcflashFolders, LogFolderThatCannotBeMadeIsSaid) {
  const std::string tools = tool_folder("tools");
  std::ofstream(tools + "/blocker") << "a file\n";
  std::ofstream(tools + "/log.conf") << "* GLOBAL:\n   FILENAME = \"blocker/sub/ulpmcflash.log\"\n";
  TempDir current;
  const ProcessResult result = run_in(current.path(), tools + "/ulpmcflash", {"/v"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], test::logged("INFO", kMsgLogConfigFound, "log.conf"));
  EXPECT_EQ(lines[1], test::logged("WARNING", kMsgLogFolderNotMade, tools + "/blocker/sub", 3));
  EXPECT_EQ(entries_of(current.path()), std::vector<std::string>{});
}

// With no log.conf anywhere, a run started in the Windows folder or below it (as a management tool
// starts it, as SYSTEM, in System32) logs to the console alone and says so; next to it the
// defaults hold.
TEST_F(UlpmcflashFolders, NoLogFileIntoTheWindowsFolder) {
  const std::string tools = tool_folder("tools");
  const std::string windows = machine_dir_.path() + "/drive_c/windows";
  for (const std::string& folder : {windows + "/system32", windows, windows + "/System32/drivers/etc"}) {
    fs::create_directories(folder);
    const ProcessResult result = run_in(folder, tools + "/ulpmcflash", {"/v"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    const std::vector<std::string> lines = test::log_lines(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0], kNoLogConf);
    EXPECT_EQ(lines[1], test::logged("WARNING", kMsgNoLogInWindowsFolder, folder));
    EXPECT_FALSE(fs::exists(folder + "/myeasylog.log")) << folder;
  }
  // A folder whose name only begins like the Windows folder's is none of it.
  const std::string other = machine_dir_.path() + "/drive_c/windows.old";
  fs::create_directories(other);
  const ProcessResult result = run_in(other, tools + "/ulpmcflash", {"/v"});
  EXPECT_EQ(test::log_lines(result.out).at(1), test::logged("INFO", kMsgProbeNext, "Corvo8", "Tessel6"));
  EXPECT_TRUE(fs::is_regular_file(other + "/myeasylog.log"));
}

// The firmware file named by /f: a directory, a FIFO or a device is not opened, at once.
TEST_F(UlpmcflashFolders, FirmwareThatIsNoRegularFileIsNotOpened) {
  const std::string fifo = work_dir_.path() + "/fw.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((work_dir_.path() + "/fw.dir").c_str(), 0700), 0);
  for (const std::string name : {"fw.fifo", "fw.dir", "/dev/zero"}) {
    const ProcessResult result = run(ULPMCFLASH_BIN, {"/d", "/f", name});
    EXPECT_EQ(result.exit_code, 4) << name;
    const std::vector<std::string> lines = test::log_lines(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), test::logged("ERROR", kMsgFileNotOpened, name)), lines.end())
        << result.out;
    EXPECT_EQ(machine()->counters.exchanges, 2u) << "the version read only";
    auto reset = machine();
    sim::machine_reset_counters(*reset);
    ASSERT_TRUE(sim::save_machine(machine_dir_.path(), *reset));
  }
}

// The release's log.conf in the folder the tool runs in: the console shows the same run as without
// it minus every TRACE line (the version lines and the dots too), and ulpmcflash.log holds every
// line a run without it logs, TRACE included.
TEST_F(UlpmcflashFolders, ShippedLogConfKeepsTraceInTheFileOnly) {
  const std::vector<std::string> arguments = {"/d", "/t", "/f", "fw.txt"};
  fs::copy_file(PNPSWITCH_BIN, fs::path(work_dir_.path()) / "PnpSwitch.exe");
  const ProcessResult plain = run(ULPMCFLASH_BIN, arguments);
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  fresh_machine();  // the machine again as it was before the flash
  fs::remove(fs::path(work_dir_.path()) / "myeasylog.log");
  work_dir_.write_file("log.conf", read_file(ULPMC_SHIPPED_LOG_CONF));
  const ProcessResult quiet = run(ULPMCFLASH_BIN, arguments);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.out;
  EXPECT_EQ(quiet.err, "");

  std::vector<std::string> everything = test::log_lines(without_dots(plain.out));
  ASSERT_FALSE(everything.empty());
  ASSERT_EQ(everything.front(), kNoLogConf);
  everything.front() = test::logged("INFO", kMsgLogConfigFound, "log.conf");
  std::vector<std::string> without_trace;
  for (const std::string& line : everything) {
    if (line.rfind("TRACE ", 0) != 0) without_trace.push_back(line);
  }
  ASSERT_GT(everything.size(), without_trace.size() + 50u) << "a flash logs its bytes at TRACE";
  EXPECT_EQ(test::log_lines(without_dots(quiet.out)), without_trace);
  EXPECT_EQ(test::log_lines(read_file(work_dir_.path() + "/ulpmcflash.log")), everything);

  // What is printed rather than logged (the version lines, the row of dots) is all there.
  const std::regex log_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} [A-Z]+ \[default\] [^\n]*\n)");
  const std::string printed = std::regex_replace(quiet.out, log_line, "");
  EXPECT_EQ(printed, std::regex_replace(plain.out, log_line, ""));
  EXPECT_NE(printed.find(test::version_line("0002_0005") + "\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("...."), std::string::npos) << printed;
}

}  // namespace
