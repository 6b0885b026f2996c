// The folder of the record of disabled devices belongs to the administrators (on Linux: to the
// tool's user, closed to group and others), and a record or folder that is not what the tool
// makes is said on every run that reads it. Runs of ulpmcflash as processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_machine.h"
#include "support/switch_history.h"
#include "support/messages.h"

namespace {

using test::B1;
using test::B2;
using test::count_of;
using test::ProcessResult;

const std::string kSample25 = std::string(SAMPLES_DIR) + "/ulpmc_fw_2_5.txt";
const std::string kFolderShown = "C:\\ProgramData\\ulpmcflash";
const std::string kRecordShown = kFolderShown + "\\disabled-devices.txt";
const std::string kTakenOver = test::logged("WARNING", kMsgFolderTakenOver, kFolderShown);
const std::string kNotDisabled = test::logged("ERROR", kMsgNotDisabledWithoutRecord);
const std::string kSuccess = test::logged("INFO", kMsgFlashingSucceeded);
const std::string kFlashFailed8 = test::logged("ERROR", kMsgFlashingFailed, 8);
const char kHeading[] = "# Devices ulpmcflash disabled; its next run enables them again.";
const char kGivenUpHeading[] = "# Devices ulpmcflash could not enable again; its next run tries once more.";
const uid_t kOtherUser = 12345;

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecordFolder : public test::SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    create_machine(sim::kBoardTessel6);
    install_driver();
    folder_ = sim_dir() + "/drive_c/ProgramData/ulpmcflash";
    std::filesystem::create_directories(sim_dir() + "/drive_c/ProgramData");
  }

  void TearDown() override {
    if (immutable_) {
      EXPECT_EQ(std::system(("chattr -i '" + folder_ + "' 2>/dev/null").c_str()), 0);
    }
    SimMachineTest::TearDown();
  }

  ProcessResult run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ULPMCFLASH_BIN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_process(argv, work_dir_.path());
  }

  // The folder, made beforehand as someone else would have made it.
  void make_folder(uid_t owner, mode_t mode) {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder_.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), mode), 0);
  }

  void expect_every_device_enabled() const {
    const auto m = machine();
    for (std::uint32_t d = 0; d < sim::kDeviceCount; ++d) EXPECT_EQ(m->devices[d].enabled, m->devices[d].present) << d;
  }

  std::string folder_;
  bool immutable_ = false;
  test::TempDir work_dir_;
};

struct Foreign {
  const char* name;
  bool other_owner;  // else the tool's own user
  mode_t mode;
};
void PrintTo(const Foreign& c, std::ostream* out) { *out << c.name; }

class ForeignFolderTest : public RecordFolder, public ::testing::WithParamInterface<Foreign> {};

// A folder another user owns, or one that others may write to, becomes the tool's alone (owner
// the tool's user, nobody else may write), once, and the flash goes on.
TEST_P(ForeignFolderTest, IsTakenOverAndTheFlashSucceeds) {
  const Foreign& c = GetParam();
  if (c.other_owner && ::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  make_folder(c.other_owner ? kOtherUser : ::geteuid(), c.mode);
  const ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, kTakenOver), 1u) << result.out;
  EXPECT_EQ(lines.back(), kSuccess);
  struct stat info = {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(test::history_of(*machine()),
            (std::vector<test::Switch>{test::off(B1), test::off(B2), test::on(B1), test::on(B2)}));
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), std::vector<std::string>{"(no record)"});

  const ProcessResult again = run({"/f", kSample25});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(count_of(test::log_lines(again.out), kTakenOver), 0u) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Folders, ForeignFolderTest,
                         ::testing::Values(Foreign{"AnotherUsersOpenToAll", true, 0777},
                                           Foreign{"AnotherUsersClosed", true, 0755},
                                           Foreign{"OwnOpenToTheGroup", false, 0775},
                                           Foreign{"OwnOpenToOthers", false, 0757},
                                           Foreign{"OwnOpenToAllSticky", false, 01777}),
                         [](const ::testing::TestParamInfo<Foreign>& p) { return std::string(p.param.name); });

// The tool made the folder itself: owner its user, mode 0755, nothing said.
TEST_F(RecordFolder, MadeByTheToolClosedToOthers) {
  const ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(count_of(test::log_lines(result.out), kTakenOver), 0u);
  struct stat info = {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// A record someone else put in the folder before it was taken over is read (it can only have
// devices enabled), and replaced by the tool's own.
TEST_F(RecordFolder, ARecordInAForeignFolderIsReadAfterTheTakeOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  make_folder(kOtherUser, 0777);
  const std::string record = test::device_record_path(sim_dir());
  { std::ofstream(record) << "battery 1\n"; }
  ASSERT_EQ(::chown(record.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
  const ProcessResult result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], kTakenOver);
  EXPECT_EQ(lines[2], test::logged("WARNING", kMsgLeftDisabled, "battery 1", kMsgEnablingThemAgain));
  EXPECT_EQ(test::history_of(*machine()), std::vector<test::Switch>{test::on(B1)});
  EXPECT_EQ(test::recorded_devices(sim_dir()), std::vector<std::string>{"(no record)"});
}

// A folder whose owner cannot be changed (here: immutable) is not used; a flash, which needs the
// record, stops with 8 before it switches anything or enters the bootloader.
TEST_F(RecordFolder, OneThatCannotBeTakenOverStopsTheFlash) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  make_folder(kOtherUser, 0777);
  if (std::system(("chattr +i '" + folder_ + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available on this file system";
  }
  immutable_ = true;
  const std::string refused = test::fill(kMsgFolderNotTakenOver, kFolderShown, 5);
  const ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 8) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  EXPECT_EQ(count_of(lines, "WARNING " + refused), 1u) << result.out;
  EXPECT_EQ(count_of(lines, "ERROR " + refused), 1u) << result.out;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kNotDisabled);
  EXPECT_EQ(lines.back(), kFlashFailed8);
  EXPECT_EQ(machine()->history_count, 0u);
  EXPECT_EQ(machine()->counters.bsl_entries, 0u);
  // The check says so too: the flash it stands for would stop.
  const ProcessResult check = run({"/c", "/f", kSample25});
  EXPECT_EQ(check.exit_code, 8) << check.out;
  const std::vector<std::string> check_lines = test::log_lines(check.out);
  ASSERT_GE(check_lines.size(), 2u);
  EXPECT_EQ(check_lines[check_lines.size() - 2], "ERROR " + refused);
  EXPECT_EQ(check_lines.back(), test::logged("ERROR", kMsgCheckFailed, 8));
  struct stat info = {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUser);
}

// What stands where the record or its folder should be, but is not what the tool makes.
struct Misplaced {
  const char* name;
  void (*make)(const std::string& folder, const std::string& elsewhere);
  std::string warning;  // on every run that reads the record
  int flash_exit;       // 8 when the record cannot be written
  std::string refusal;  // the ERROR of a flash and of a check that it cannot be written
};
void PrintTo(const Misplaced& c, std::ostream* out) { *out << c.name; }

void record_is_a_folder(const std::string& folder, const std::string&) {
  std::filesystem::create_directories(folder + "/disabled-devices.txt");
}
void record_is_a_fifo(const std::string& folder, const std::string&) {
  std::filesystem::create_directories(folder);
  ::mkfifo((folder + "/disabled-devices.txt").c_str(), 0644);
}
void record_is_a_link(const std::string& folder, const std::string& elsewhere) {
  std::filesystem::create_directories(folder);
  std::ofstream(elsewhere + "/record.txt") << "battery 1\n";
  std::filesystem::create_symlink(elsewhere + "/record.txt", folder + "/disabled-devices.txt");
}
void folder_is_a_file(const std::string& folder, const std::string&) { std::ofstream(folder) << "battery 1\n"; }
void folder_is_a_link(const std::string& folder, const std::string& elsewhere) {
  std::ofstream(elsewhere + "/disabled-devices.txt") << "battery 1\n";
  std::filesystem::create_symlink(elsewhere, folder);
}

class MisplacedTest : public RecordFolder, public ::testing::WithParamInterface<Misplaced> {};

TEST_P(MisplacedTest, IsWarnedAboutOnEveryRunAndNeverReadAsARecord) {
  const Misplaced& c = GetParam();
  test::TempDir elsewhere;
  c.make(folder_, elsewhere.path());
  // Closed to others whatever the umask, so that only the misplaced thing is said.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(folder_))) ::chmod(folder_.c_str(), 0755);
  for (int run_number = 1; run_number <= 2; ++run_number) {
    const ProcessResult result = run({"/v"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    const std::vector<std::string> lines = test::log_lines(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.warning) << "run " << run_number << "\n" << result.out;
    EXPECT_EQ(count_of(lines, c.warning), 1u);
  }
  EXPECT_EQ(machine()->history_count, 0u) << "nothing it names is enabled";

  // A check stops where the flash would, before anything is switched.
  const ProcessResult check = run({"/c", "/f", kSample25});
  EXPECT_EQ(check.exit_code, c.flash_exit) << check.out;
  const std::vector<std::string> check_lines = test::log_lines(check.out);
  ASSERT_GE(check_lines.size(), 2u);
  if (c.flash_exit != 0) {
    EXPECT_EQ(check_lines[check_lines.size() - 2], c.refusal) << check.out;
    EXPECT_EQ(check_lines.back(), test::logged("ERROR", kMsgCheckFailed, 8));
  } else {
    EXPECT_EQ(check_lines.back(), test::logged("INFO", kMsgCheckPassed, kSample25, "Tessel6"));
  }
  EXPECT_EQ(count_of(check_lines, c.warning), 1u) << check.out;
  EXPECT_EQ(machine()->history_count, 0u);

  const ProcessResult flash = run({"/f", kSample25});
  EXPECT_EQ(flash.exit_code, c.flash_exit) << flash.out;
  const std::vector<std::string> lines = test::log_lines(flash.out);
  // Said once, though the flash looks at the record more than once.
  EXPECT_EQ(count_of(lines, c.warning), 1u) << flash.out;
  if (c.flash_exit != 0) {
    EXPECT_EQ(count_of(lines, c.refusal), 1u) << flash.out;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kNotDisabled);
    EXPECT_EQ(lines.back(), kFlashFailed8);
    EXPECT_EQ(machine()->history_count, 0u);
  } else {
    EXPECT_EQ(lines.back(), kSuccess);
  }
  // What a link points to is never read, nor written through: the folder it points at holds what
  // it held, and nothing more.
  std::vector<std::string> beyond;
  for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path())) {
    beyond.push_back(entry.path().filename().string());
  }
  EXPECT_LE(beyond.size(), 1u);
  for (const std::string& name : beyond) EXPECT_EQ(text_of(elsewhere.path() + "/" + name), "battery 1\n") << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisplacedTest,
    ::testing::Values(
        Misplaced{"RecordIsAFolder", record_is_a_folder, test::logged("WARNING", kMsgRecordNotFile, kRecordShown), 8,
                  test::logged("ERROR", kMsgRecordIsFolder, kRecordShown)},
        Misplaced{"RecordIsAFifo", record_is_a_fifo, test::logged("WARNING", kMsgRecordNotFile, kRecordShown), 0, ""},
        Misplaced{"RecordIsALink", record_is_a_link, test::logged("WARNING", kMsgRecordIsLink, kRecordShown), 0, ""},
        Misplaced{"FolderIsAFile", folder_is_a_file, test::logged("WARNING", kMsgFolderNotFolder, kFolderShown), 8,
                  test::logged("ERROR", kMsgFolderNotFolder, kFolderShown)},
        Misplaced{"FolderIsALink", folder_is_a_link, test::logged("WARNING", kMsgFolderIsLink, kFolderShown), 8,
                  test::logged("ERROR", kMsgFolderIsLink, kFolderShown)}),
    [](const ::testing::TestParamInfo<Misplaced>& p) { return std::string(p.param.name); });

// A device the end of a run could not enable again is written down as such, and the next run
// names it for what it is, not as one an interrupted run left.
TEST_F(RecordFolder, ADeviceARunCouldNotEnableIsAnnouncedAsSuch) {
  change_machine([](sim::Machine& m) { m.devices[B2].enable_status = 5; });
  ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 11) << result.out;
  EXPECT_EQ(count_of(test::log_lines(result.out), test::logged("WARNING", kMsgUnableToEnable, "battery 2", 5)), 1u);
  EXPECT_EQ(test::log_lines(result.out).back(), test::logged("ERROR", kMsgFlashedDevicesLeft, "battery 2", 11));
  EXPECT_EQ(text_of(test::device_record_path(sim_dir())),
            std::string(kHeading) + "\n" + kGivenUpHeading + "\nbattery 2\n");

  change_machine([](sim::Machine& m) {
    m.devices[B2].enable_status = 0;
    m.elevated = 0;
  });
  result = run({"/v"});
  std::vector<std::string> lines = test::log_lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], test::logged("WARNING", kMsgNotEnabledBefore, "battery 2", kMsgRightsToEnableThem));

  change_machine([](sim::Machine& m) { m.elevated = 1; });
  result = run({"/v"});
  lines = test::log_lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], test::logged("WARNING", kMsgNotEnabledBefore, "battery 2", kMsgEnablingThemAgain));
  EXPECT_EQ(count_of(lines, test::logged("WARNING", kMsgLeftDisabled, "battery 2", kMsgEnablingThemAgain)), 0u);
  expect_every_device_enabled();
  EXPECT_EQ(test::recorded_devices(sim_dir()), std::vector<std::string>{"(no record)"});
}

// A record with both kinds names each in its own line; a device that fails again stays in it as
// one a run could not enable, and the others leave it.
TEST_F(RecordFolder, ARecordOfBothKindsNamesEach) {
  std::filesystem::create_directories(folder_);
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  std::ofstream(test::device_record_path(sim_dir())) << kHeading << "\nbattery 1\n"
                                                     << kGivenUpHeading << "\ntouch panel\nbattery 2\n";
  change_machine([](sim::Machine& m) { m.devices[test::TP].enable_status = 5; });
  const ProcessResult result = run({"/v"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::vector<std::string> lines = test::log_lines(result.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], test::logged("WARNING", kMsgLeftDisabled, "battery 1", kMsgEnablingThemAgain));
  EXPECT_EQ(lines[2], test::logged("WARNING", kMsgNotEnabledBefore, "battery 2, touch panel", kMsgEnablingThemAgain));
  EXPECT_EQ(text_of(test::device_record_path(sim_dir())),
            std::string(kHeading) + "\n" + kGivenUpHeading + "\ntouch panel\n");
}

// A record with lines that name no device is warned about once per run, though a flash reads it
// before it puts devices back, before it disables and after it enables.
TEST_F(RecordFolder, UnknownLinesAreWarnedAboutOncePerRun) {
  const std::string unknown = test::logged("WARNING", kMsgRecordUnknownLines, kRecordShown, 2);
  for (const char* argument : {"/v", "/f"}) {
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    std::ofstream(test::device_record_path(sim_dir())) << kHeading << "\nbattery 7\nbattery 1\nmouse\n";
    const ProcessResult result = std::string(argument) == "/v" ? run({"/v"}) : run({"/f", kSample25});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    const std::vector<std::string> lines = test::log_lines(result.out);
    EXPECT_EQ(count_of(lines, unknown), 1u) << argument << "\n" << result.out;
    EXPECT_EQ(count_of(lines, test::logged("WARNING", kMsgLeftDisabled, "battery 1", kMsgEnablingThemAgain)), 1u);
    expect_every_device_enabled();
    EXPECT_EQ(test::recorded_devices(sim_dir()), std::vector<std::string>{"(no record)"});
  }
  // With no device named, the record goes; its lines were said once.
  std::ofstream(test::device_record_path(sim_dir())) << "mouse\n";
  const ProcessResult result = run({"/f", kSample25});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(count_of(test::log_lines(result.out), test::logged("WARNING", kMsgRecordUnknownLines, kRecordShown, 1)), 1u)
      << result.out;
}

}  // namespace
