// ulpmc-sim and the PnpSwitch.exe stand-in as processes: what they print, their exit statuses
// and the machine they leave behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs ulpmc-sim and PnpSwitch.exe as separate processes and checks exit codes, captured output
// and the files left behind. Calls go through run(), which forks, redirects the streams to files
// and waits for the child to end. The SimCli fixture gives each test its own folder under /tmp and
// passes the machine's path in ULPMC_SIM_DIR, so one command's effect reaches the next only
// through that folder. json() reads the state back with `status --json`, which needs an earlier
// `init`.
struct Outcome {
  // Stays -1 when the fork fails or the child is killed by a signal, so it can't be mistaken for a
  // real exit status.
  int code = -1;
  std::string out;
  std::string err;
};

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
  struct stat info = {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A missing file gives an empty string, the same as an empty one.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs argv with the environment changed by `env` (an empty value removes the variable).
Outcome run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& scratch) {
  // Each run writes over the same two files, so the text is copied into the Outcome before the
  // next run. With files instead of pipes, a child with much output can't block while the parent
  // waits for it.
  const std::string out_path = scratch + "/stdout";
  const std::string err_path = scratch + "/stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The changes are made after the fork, so they reach the child alone and the test process
    // keeps its own environment for later runs.
    for (const auto& [name, value] : env) {
      // Because an empty value means removal, a test can't pass a variable that is set but empty.
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input comes from /dev/null, so a program that reads it gets end of file at once
    // instead of waiting at a terminal.
    const int null = ::open("/dev/null", O_RDONLY);
    // 126 means the redirection failed and 127, below, that the program couldn't be started. _exit
    // ends the child without flushing stdio buffers inherited from the parent, which would
    // otherwise be written twice.
    if (out < 0 || err < 0 || null < 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execv expects an array of pointers that ends with a null pointer; it doesn't modify the
    // strings, which makes the const_cast acceptable. It doesn't search PATH either, so argv[0]
    // has to be a path and argv can't be empty.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  // Waiting comes before the files are read, since only then is the child's output complete.
  // WIFEXITED leaves out a death by signal, for which WEXITSTATUS has no meaning.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    outcome.code = WEXITSTATUS(status);
  }
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  return outcome;
}

// In these tests this class goes with the ACPI\PNP0C0A device paths, whose last part is the
// battery number; kHidGuid goes with the touch panel's path.
const char* kBatteryGuid = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
const char* kHidGuid = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}";

// Nothing is shared between tests: root_ holds the captured output and any extra files, and dir_
// is the machine inside it, which doesn't exist until a test runs `init`.
class SimCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/ulpmc_sim_cli.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/nested/machine";  // init creates what is missing
  }
  // Removes the machine too, as dir_ is inside root_. The command follows no links, so a link a
  // test made inside loses only its name.
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // The machine is given through the environment; tests of the --dir option call run() directly
  // instead.
  Outcome sim(std::vector<std::string> args) {
    args.insert(args.begin(), ULPMC_SIM_BIN);
    return run(args, {{"ULPMC_SIM_DIR", dir_}}, root_);
  }

  // The path holds single backslashes at run time, since "\\" in the source is one character, and
  // no shell stands between to change them.
  Outcome pnp(const std::string& guid, const std::string& path, const std::string& enable) {
    return run({PNPSWITCH_BIN, "/c", guid, "/d", path, "/e", enable}, {{"ULPMC_SIM_DIR", dir_}}, root_);
  }

  nlohmann::json json() {
    const Outcome status = sim({"status", "--json"});
    EXPECT_EQ(status.code, 0) << status.err;
    // With false as the last argument the parser doesn't throw on bad text but returns a discarded
    // value.
    return nlohmann::json::parse(status.out, nullptr, false);
  }

  std::string root_;
  std::string dir_;
};

// Both arguments appear twice in the expansion, so pass variables or members rather than calls
// with side effects. On failure the whole searched text is printed.
#define EXPECT_CONTAINS(haystack, needle) \
  EXPECT_NE((haystack).find(needle), std::string::npos) << "missing: " << (needle) << "\nin:\n" << (haystack)

// For expected values written in the tests: unlike json(), it throws on malformed text, so a
// typing mistake ends the test at once.
nlohmann::json parse(const char* text) { return nlohmann::json::parse(text); }

// True when every member of `part`, through its objects, is in `whole` with the same value.
bool holds(const nlohmann::json& whole, const nlohmann::json& part) {
  // Only objects are compared in part. Arrays and plain values must be equal in full, so an
  // expected list has to name all its elements.
  if (!part.is_object()) return whole == part;
  for (auto member = part.begin(); member != part.end(); ++member) {
    // contains() is asked before the lookup, because operator[] on a const object requires the key
    // to exist. For example, {"bootloader": {"vendor": 1}} is held by a status whose bootloader
    // also shows "locked", but not by one where vendor is 2 or missing.
    if (!whole.is_object() || !whole.contains(member.key()) || !holds(whole[member.key()], member.value())) {
      return false;
    }
  }
  return true;
}

// A device as status shows it, its switch statuses 0 unless given.
nlohmann::json device(bool present, bool enabled, const char* state, int disable_status = 0, int enable_status = 0) {
  // Tests compare this with ==, so a device in the status must have exactly these five members;
  // one more or one fewer makes it unequal.
  return {{"present", present},
          {"enabled", enabled},
          {"state", state},
          {"disable_status", disable_status},
          {"enable_status", enable_status}};
}

TEST_F(SimCli, InitCreatesFactoryMachine) {
  const Outcome init = sim({"init", "--board", "tessel8"});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(init.err, "");
  nlohmann::json j = json();
  EXPECT_EQ(j["board"], "tessel8");
  EXPECT_EQ(j["mode"], "application");
  EXPECT_EQ(j["fw_version"], parse(R"({"words": [1, 0], "string": "FACTORY", "override": false})"));
  EXPECT_EQ(j["bootloader"]["vendor"], 0);
  EXPECT_EQ(j["bootloader"]["locked"], true);
  EXPECT_EQ(j["bootloader"]["reject_rule"], false);
  // The battery numbers depend on the board: this one has battery1 and no battery0, while the
  // Corvo8 in the next test has battery0.
  EXPECT_EQ(j["devices"]["battery0"], device(false, false, "absent"));
  EXPECT_EQ(j["devices"]["battery1"], device(true, true, "enabled"));
  EXPECT_EQ(j["devices"]["touchpanel"], device(true, true, "enabled"));
  EXPECT_EQ(j["switch_history"], parse(R"({"count": 0, "events": []})"));
  EXPECT_EQ(j["clock"], parse(R"({"mode": "real", "slept_ms": 0, "sleep_calls": 0})"));
  // The number matches the layout of the dump in the next test: 4 bytes of version words, 32 bytes
  // of version string and 2 bytes at FFFE make 38.
  EXPECT_EQ(j["written_bytes"], 38);
  const Outcome text = sim({"status"});
  EXPECT_EQ(text.code, 0);
  EXPECT_CONTAINS(text.out, "board:       Tessel8/10\n");
  // The text form prints the two version words as four hex digits each, so [1, 0] appears as
  // 0001_0000.
  EXPECT_CONTAINS(text.out, "firmware:    0001_0000 \"FACTORY\"\n");
}

TEST_F(SimCli, InitWithVendorAndFactoryVersionThenDump) {
  // The quotes in the factory string test its escaping in the JSON status, while the dump shows
  // the same characters as plain bytes.
  ASSERT_EQ(
      sim({"init", "--board", "corvo8", "--vendor", "2", "--factory-version", "3.14", "--factory-string", "EC \"3\""})
          .code,
      0);
  nlohmann::json j = json();
  EXPECT_EQ(j["board"], "corvo8");
  EXPECT_EQ(j["fw_version"], parse(R"({"words": [3, 14], "string": "EC \"3\"", "override": false})"));
  EXPECT_EQ(j["bootloader"]["vendor"], 2);
  // Vendor 2 starts with the reject rule on, whereas the machine made without --vendor above has
  // vendor 0 and the rule off.
  EXPECT_EQ(j["bootloader"]["reject_rule"], true);
  EXPECT_EQ(j["devices"]["battery0"]["present"], true);

  const std::string file = root_ + "/flash.txt";
  const Outcome dump = sim({"dump", file});
  ASSERT_EQ(dump.code, 0) << dump.err;
  // Words are stored low byte first, so version 3.14 is 03 00 0E 00. The string EC "3" takes six
  // bytes and zeros fill its field up to 32, which gives 36 bytes in lines of 16, 16 and 4. The
  // word 24 80 at FFFE reads 0x8024, which is 0x8000 plus those 36 bytes.
  const std::string expected =
      "@8000\n"
      "03 00 0E 00 45 43 20 22 33 22 00 00 00 00 00 00\n"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
      "00 00 00 00\n"
      "@FFFE\n"
      "24 80\n"
      "q\n";
  EXPECT_EQ(slurp(file), expected);
  // "-" as the file name sends the same text to standard output.
  const Outcome to_stdout = sim({"dump", "-"});
  EXPECT_EQ(to_stdout.code, 0);
  EXPECT_EQ(to_stdout.out, expected);
}

TEST_F(SimCli, SetKeysShowInStatus) {
  ASSERT_EQ(sim({"init", "--board", "tessel6"}).code, 0);
  struct Case {
    std::vector<std::string> settings;
    const char* expected;  // the members status must show, as JSON
  };
  // The rows run in order on one machine, and some build on earlier ones. "Build 9" is shown with
  // version 2.7 because the row before set it, `image` then drops both overrides, and the last row
  // switches off the ack-byte fault that an earlier one had set. Numbers may be given in hex but
  // are shown in decimal: 0x0200 is 512, 0x52 is 82 and 0x19 is 25.
  const Case cases[] = {
      {{"vendor=1"}, R"({"bootloader": {"vendor": 1, "reject_rule": true}})"},
      {{"vendor=2", "reject-rule=off"}, R"({"bootloader": {"vendor": 2, "reject_rule": false}})"},
      {{"accessory-id=1", "charging-status=0x0200", "internal-soc=9", "external-soc=100"},
       R"({"registers": {"accessory_id": 1, "charging_status": 512, "internal_soc": 9, "external_soc": 100}})"},
      {{"fw-version=2.7"}, R"({"fw_version": {"words": [2, 7], "string": "FACTORY", "override": true}})"},
      {{"fw-string=Build 9"}, R"({"fw_version": {"words": [2, 7], "string": "Build 9", "override": true}})"},
      {{"fw-version=image"}, R"({"fw_version": {"words": [1, 0], "string": "FACTORY", "override": false}})"},
      {{"clock=virtual", "seed=99"}, R"({"clock": {"mode": "virtual"}, "rng_state": 99})"},
      {{"password=vectors"}, R"({"bootloader": {"password": "vectors"}})"},
      {{"mode=bootloader"}, R"({"mode": "bootloader"})"},
      {{"device.battery2.disable-status=7", "device.battery1.enable-status=-3", "device.touchpanel.present=0"},
       R"({"devices": {
             "battery2": {"present": true, "enabled": true, "state": "enabled", "disable_status": 7,
                          "enable_status": 0},
             "battery1": {"present": true, "enabled": true, "state": "enabled", "disable_status": 0,
                          "enable_status": -3},
             "touchpanel": {"present": false}}})"},
      {{"fault.ack-byte=nth:2,times:3,value:0x52,command:0x19"},
       R"({"faults": {"ack-byte": {"active": true, "nth": 2, "times": 3, "rate_ppm": 0, "value": 82, "command": 25,
                                   "seen": 0, "hits": 0}}})"},
      {{"fault.open-refused=rate:1000000"},
       R"({"faults": {"open-refused": {"active": true, "nth": 0, "times": 0, "rate_ppm": 1000000}}})"},
      {{"fault.ack-byte=off"},
       R"({"faults": {"ack-byte": {"active": false, "nth": 0, "times": 0, "rate_ppm": 0, "value": 0,
                                   "command": 0}}})"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const Outcome set = sim(args);
    // Stops at the first refused setting, since later rows may depend on it.
    ASSERT_EQ(set.code, 0) << c.settings[0] << ": " << set.err;
    nlohmann::json j = json();
    // Only the members named in the row are checked; the failure message prints the whole status
    // for comparison.
    EXPECT_TRUE(holds(j, parse(c.expected))) << c.settings[0] << ": " << j.dump(2);
  }
}

TEST_F(SimCli, BadSettingChangesNothing) {
  ASSERT_EQ(sim({"init", "--board", "tessel8"}).code, 0);
  const nlohmann::json before = json();
  // The two valid settings come before the unknown key, so a command that applied them one by one
  // would leave vendor 1 behind. Comparing the full status shows that all are checked before any
  // is applied.
  const Outcome set = sim({"set", "vendor=1", "internal-soc=5", "colour=blue"});
  EXPECT_EQ(set.code, 2);
  EXPECT_CONTAINS(set.err, "unknown key 'colour'");
  EXPECT_EQ(json(), before);
}

TEST_F(SimCli, BadInputGivesMessageAndStatus) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // These rows run while the machine folder doesn't exist. Status 1 means the command was
  // understood but found no machine, and 2 means the command line itself was refused. Some rows
  // sit just past a limit: 1.65536 is one above the largest 16-bit part, and 33 letters are one
  // more than the string may have.
  const Case before_init[] = {
      {{"status"}, 1, "no machine"},
      {{"set", "vendor=1"}, 1, "no machine"},
      {{"dump", "-"}, 1, "no machine"},
      {{"init"}, 2, "--board"},
      {{"init", "--board", "tessel9"}, 2, "unknown board 'tessel9'"},
      // The command line's own errors are CLI11's words, in the name of the command.
      {{"init", "--board"}, 2, "ulpmc-sim init: --board: 1 required corvo8|tessel6|tessel8 missing\n"},
      {{"init", "--board", "corvo8", "--vendor"}, 2, "ulpmc-sim init: --vendor: 1 required 0|1|2 missing\n"},
      {{"init", "--board", "corvo8", "--board", "tessel6"}, 2, "--board: At Most 1 required but received 2"},
      {{"init", "--vendor", "1"}, 2, "ulpmc-sim init: --board is required\n"},
      {{"init", "--board", "corvo8", "--vendor", "3"}, 2, "bad vendor"},
      {{"init", "--board", "corvo8", "--factory-version", "1"}, 2, "bad version"},
      {{"init", "--board", "corvo8", "--factory-version", "1.65536"}, 2, "bad version"},
      {{"init", "--board", "corvo8", "--factory-string", std::string(33, 'x')}, 2, "longer than 32"},
      {{"init", "--board", "corvo8", "--colour", "red"}, 2, "ulpmc-sim init: unknown option '--colour'\n"},
      {{"init", "--board", "corvo8", "extra"}, 2, "ulpmc-sim init: unexpected argument 'extra'\n"},
      {{"status", "--dir", "/tmp"}, 2, "ulpmc-sim status: unknown option '--dir'\n"},
      {{"driver"}, 2, "ulpmc-sim driver: A subcommand is required\n"},
      {{"driver", "reinstall"}, 2, "ulpmc-sim driver: unknown command 'reinstall'\n"},
      {{"driver", "install", "--product"}, 2, "ulpmc-sim driver install: --product: 1 required VERSION missing\n"},
      {{"driver", "install", "--product", "1.x"},
       2,
       "ulpmc-sim driver install: --product: bad version '1.x' (two to four decimal parts, each 0 to 65535)\n"},
      {{"driver", "install", "--file", "1.0"}, 2, "ulpmc-sim driver install: give --product VERSION or --no-version\n"},
      {{"driver", "install", "--no-version", "--file", "1.0"}, 2, "--file excludes --no-version"},
      {{"driver", "show", "now"}, 2, "ulpmc-sim driver show: unexpected argument 'now'\n"},
      {{"replay"}, 2, "ulpmc-sim replay: give a LOG, --off or --status\n"},
      {{"replay", "--run", "x", "run.log"}, 2, "ulpmc-sim replay: --run: needs a run number from 1\n"},
      {{"replay", "--run", "0", "run.log"}, 2, "ulpmc-sim replay: --run: needs a run number from 1\n"},
      {{"replay", "--run"}, 2, "ulpmc-sim replay: --run: 1 required N missing\n"},
      {{"replay", "--off", "run.log"}, 2, "LOG excludes --off"},
      {{"replay", "--status", "--check"}, 2, "--check excludes --status"},
      {{"record", "run.log"}, 2, "ulpmc-sim record: PROGRAM is required\n"},
      {{"record", "--with"}, 2, "ulpmc-sim record: --with: 1 required FILE missing\n"},
      {{"record", "run.log", "program", "-x"}, 2, "ulpmc-sim record: unknown option '-x'\n"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{}, 2, "usage"},
  };
  for (const Case& c : before_init) {
    const Outcome o = sim(c.args);
    EXPECT_EQ(o.code, c.code) << testing::PrintToString(c.args);
    EXPECT_CONTAINS(o.err, c.message);
  }
  // Several rows are `init` commands with one mistake; none of them may have created the folder
  // before noticing it.
  EXPECT_FALSE(exists(dir_)) << "a refused command line ran its command";
  ASSERT_EQ(sim({"init", "--board", "corvo8"}).code, 0);
  // These need a machine, as without one they could stop at "no machine" before reaching the
  // message under test. Values again lie just outside the range, such as 65536 for a 16-bit
  // register, 1000001 for a rate in parts per million and 0x100 for a one-byte command.
  const Case after_init[] = {
      {{"set"}, 2, "KEY=VALUE"},
      {{"set", "vendor"}, 2, "not KEY=VALUE"},
      {{"set", "vendor=3"}, 2, "vendor takes"},
      {{"set", "internal-soc=65536"}, 2, "0 to 65535"},
      {{"set", "internal-soc=-1"}, 2, "0 to 65535"},
      {{"set", "clock=fast"}, 2, "virtual or real"},
      {{"set", "fw-version=1.2.3"}, 2, "fw-version takes"},
      {{"set", "device.battery3.present=1"}, 2, "unknown device"},
      {{"set", "device.battery0.present=2"}, 2, "0 or 1"},
      {{"set", "device.battery0.colour=1"}, 2, "unknown device setting"},
      {{"set", "fault.lightning=nth:1"}, 2, "unknown fault 'lightning'"},
      {{"set", "fault.ack-byte=nth:x"}, 2, "bad number"},
      {{"set", "fault.ack-byte=rate:1000001"}, 2, "bad number"},
      {{"set", "fault.ack-byte=command:0x100"}, 2, "bad number"},
      {{"set", "fault.ack-byte=often"}, 2, "unknown fault setting"},
      {{"status", "--yaml"}, 2, "unknown option"},
      {{"dump"}, 2, "one file name"},
      {{"dump", root_ + "/no/such/dir/file.txt"}, 1, "cannot open"},
  };
  for (const Case& c : after_init) {
    const Outcome o = sim(c.args);
    EXPECT_EQ(o.code, c.code) << testing::PrintToString(c.args);
    EXPECT_CONTAINS(o.err, c.message);
  }
}

TEST_F(SimCli, MachineDirectoryFromOptionOrEnvironment) {
  // The empty value makes run() remove the variable, so this also holds when the tests themselves
  // are started with it set.
  const Outcome unset = run({ULPMC_SIM_BIN, "status"}, {{"ULPMC_SIM_DIR", ""}}, root_);
  EXPECT_EQ(unset.code, 2);
  EXPECT_CONTAINS(unset.err, "ULPMC_SIM_DIR is not set or empty");
  const Outcome init =
      run({ULPMC_SIM_BIN, "--dir", dir_, "init", "--board", "tessel6"}, {{"ULPMC_SIM_DIR", ""}}, root_);
  EXPECT_EQ(init.code, 0) << init.err;
  // json() finds the machine through the environment although it was created with --dir, so both
  // ways lead to the same folder.
  EXPECT_EQ(json()["board"], "tessel6");
  const Outcome no_value = run({ULPMC_SIM_BIN, "--dir"}, {}, root_);
  EXPECT_EQ(no_value.code, 2);
  EXPECT_CONTAINS(no_value.err, "ulpmc-sim: --dir: 1 required DIR missing\n");
  // An empty --dir is refused by itself; it isn't treated as if the option had been left out.
  const Outcome empty = run({ULPMC_SIM_BIN, "--dir", "", "status"}, {}, root_);
  EXPECT_EQ(empty.code, 2);
  EXPECT_CONTAINS(empty.err, " --dir: needs a directory\n");
  // Help has to work with no machine folder named at all.
  const Outcome help = run({ULPMC_SIM_BIN, "help"}, {{"ULPMC_SIM_DIR", ""}}, root_);
  EXPECT_EQ(help.code, 0);
  EXPECT_CONTAINS(help.out, "usage: ulpmc-sim [OPTIONS] SUBCOMMAND\n");
  EXPECT_CONTAINS(help.out, "set keys:\n");
  const Outcome init_help = run({ULPMC_SIM_BIN, "init", "--help"}, {{"ULPMC_SIM_DIR", ""}}, root_);
  EXPECT_EQ(init_help.code, 0);
  EXPECT_CONTAINS(init_help.out, "usage: ulpmc-sim init [OPTIONS]\n");
  EXPECT_CONTAINS(init_help.out, "--board corvo8|tessel6|tessel8 REQUIRED");
}

// init makes a fresh machine where one was: the earlier machine's driver file, record of disabled
// devices and replay are gone, and a link inside it is removed, not followed.
TEST_F(SimCli, InitAgainLeavesNothingOfTheEarlierMachine) {
  ASSERT_EQ(sim({"init", "--board", "tessel8"}).code, 0);
  ASSERT_EQ(sim({"driver", "install", "--product", "1.0.0.0", "--file", "1.0.0.0"}).code, 0);
  // The driver's file is at this lower-case path under the machine's drive_c folder. The check
  // that it exists now gives meaning to its absence after the second init.
  const std::string driver = dir_ + "/drive_c/windows/system32/drivers/kmdfulpmc.sys";
  ASSERT_TRUE(exists(driver));
  const std::string record_folder = dir_ + "/drive_c/programdata/ulpmcflash";
  ASSERT_EQ(std::system(("mkdir -p '" + record_folder + "'").c_str()), 0);
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before the next command runs.
  std::ofstream(record_folder + "/disabled-devices.txt") << "battery 1\n";
  const std::string outside = root_ + "/outside.txt";
  std::ofstream(outside) << "kept\n";
  // The link leads out of the machine folder. If init followed it while clearing the folder, the
  // text in outside.txt would be lost.
  ASSERT_EQ(::symlink(outside.c_str(), (record_folder + "/link").c_str()), 0);
  // The replay files are written by hand with dummy content, so the test needs no recording; only
  // their names matter to the cleanup.
  for (const char* name : {"replay.script", "replay.state", "replay-mismatch.txt"}) {
    std::ofstream(dir_ + "/" + name) << "left\n";
  }

  const Outcome again = sim({"init", "--board", "tessel6"});
  ASSERT_EQ(again.code, 0) << again.err;
  // The whole drive_c tree must be gone, which covers the driver, the record of disabled devices
  // and the link at once.
  EXPECT_FALSE(exists(dir_ + "/drive_c"));
  for (const char* name : {"replay.script", "replay.state", "replay-mismatch.txt"}) {
    EXPECT_FALSE(exists(dir_ + "/" + name)) << name;
  }
  EXPECT_EQ(slurp(outside), "kept\n");
  EXPECT_EQ(json()["board"], "tessel6");
}

TEST_F(SimCli, PnpSwitchSwitchesAndFailsOnDemand) {
  ASSERT_EQ(sim({"init", "--board", "tessel6"}).code, 0);
  // 1167 is chosen above 255 so that the exit status and the recorded status differ: 1167 & 0xFF
  // is 143, while the machine keeps the full number.
  ASSERT_EQ(sim({"set", "device.battery2.disable-status=1167"}).code, 0);
  EXPECT_EQ(pnp(kBatteryGuid, "ACPI\\PNP0C0A\\1", "false").code, 0);
  EXPECT_EQ(pnp(kBatteryGuid, "ACPI\\PNP0C0A\\2", "false").code, 1167 & 0xFF);  // exit status is 8 bits
  EXPECT_EQ(pnp(kBatteryGuid, "ACPI\\PNP0C0A\\0", "false").code, 2);            // no battery 0 on Tessel6
  EXPECT_EQ(pnp(kHidGuid, "ACPI\\SYNP1000\\4&381EF81D&0", "false").code, 0);
  nlohmann::json j = json();
  EXPECT_EQ(j["devices"]["battery1"], device(true, false, "disabled"));
  // A switch that fails leaves the device as it was, so battery2 is still enabled.
  EXPECT_EQ(j["devices"]["battery2"], device(true, true, "enabled", 1167));
  EXPECT_EQ(j["devices"]["touchpanel"], device(true, false, "disabled"));
  // Failed attempts are recorded as well, in the order they were made and with their full status,
  // including the one for the battery this board lacks.
  EXPECT_EQ(j["switch_history"], parse(R"({"count": 4, "events": [
      {"device": "battery1", "enable": false, "status": 0},
      {"device": "battery2", "enable": false, "status": 1167},
      {"device": "battery0", "enable": false, "status": 2},
      {"device": "touchpanel", "enable": false, "status": 0}]})"));
  EXPECT_EQ(pnp(kBatteryGuid, "ACPI\\PNP0C0A\\1", "true").code, 0);
  EXPECT_EQ(json()["devices"]["battery1"], device(true, true, "enabled"));
}

TEST_F(SimCli, PnpSwitchThroughTheShellAsTheSystemRunsIt) {
  ASSERT_EQ(sim({"init", "--board", "tessel8"}).code, 0);
  std::string bin_dir = PNPSWITCH_BIN;
  // Cuts the name at its last slash, leaving the folder for PATH, since the command below names
  // the program without a path.
  bin_dir.resize(bin_dir.rfind('/'));
  const char* path = std::getenv("PATH");
  // The double quotes are needed for the shell: they keep the braces and the path as single
  // arguments. A backslash before an ordinary letter or digit stays as it is inside them, so the
  // program receives ACPI\PNP0C0A\1 unchanged.
  const std::string command = std::string("PnpSwitch.exe /c \"") + kBatteryGuid + "\" /d \"ACPI\\PNP0C0A\\1\" /e false";
  const Outcome o =
      run({"/bin/sh", "-c", command},
          {{"ULPMC_SIM_DIR", dir_}, {"PATH", bin_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")}}, root_);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(json()["devices"]["battery1"], device(true, false, "disabled"));
}

TEST_F(SimCli, PnpSwitchBadCommandLineAndMissingMachine) {
  struct Case {
    std::vector<std::string> args;
  };
  // The rows cover no arguments at all, a missing /e, a value other than true or false, /e without
  // a value, /c given twice in place of /d, and an unknown switch.
  const Case bad[] = {
      {{}},
      {{"/c", kBatteryGuid, "/d", "ACPI\\PNP0C0A\\1"}},
      {{"/c", kBatteryGuid, "/d", "ACPI\\PNP0C0A\\1", "/e", "yes"}},
      {{"/c", kBatteryGuid, "/d", "ACPI\\PNP0C0A\\1", "/e"}},
      {{"/c", kBatteryGuid, "/c", kBatteryGuid, "/e", "true"}},
      {{"/x", kBatteryGuid, "/d", "ACPI\\PNP0C0A\\1", "/e", "true"}},
  };
  for (const Case& c : bad) {
    std::vector<std::string> args = {PNPSWITCH_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = run(args, {{"ULPMC_SIM_DIR", dir_}}, root_);
    // No machine exists in this test, yet the answer is 87 and not 3, so the command line is
    // checked before the machine is looked for.
    EXPECT_EQ(o.code, 87) << testing::PrintToString(c.args);
    EXPECT_CONTAINS(o.err, "usage: PnpSwitch.exe");
  }
  EXPECT_EQ(pnp(kBatteryGuid, "ACPI\\PNP0C0A\\1", "false").code, 3);  // no machine yet
  // Without the variable a correct command line gives the same 3 as a folder that holds no
  // machine.
  const Outcome unset =
      run({PNPSWITCH_BIN, "/c", kBatteryGuid, "/d", "ACPI\\PNP0C0A\\1", "/e", "true"}, {{"ULPMC_SIM_DIR", ""}}, root_);
  EXPECT_EQ(unset.code, 3);
}

TEST_F(SimCli, ResetCountersClearsHistoryAndHits) {
  ASSERT_EQ(sim({"init", "--board", "tessel8"}).code, 0);
  // Leaves one event in the history, so the zero expected later is the work of reset-counters and
  // not the initial state.
  ASSERT_EQ(pnp(kBatteryGuid, "ACPI\\PNP0C0A\\1", "false").code, 0);
  EXPECT_EQ(json()["switch_history"]["count"], 1);
  // This key is given without "=VALUE", unlike a setting such as vendor, which is refused in that
  // form.
  ASSERT_EQ(sim({"set", "reset-counters"}).code, 0);
  nlohmann::json j = json();
  EXPECT_EQ(j["switch_history"], parse(R"({"count": 0, "events": []})"));
  EXPECT_EQ(j["devices"]["battery1"], device(true, false, "disabled"));  // state stays
}

}  // namespace
