// The machine's state between processes, the Windows path mapping and the TI-TXT dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "host/sim_state.h"
#include "host/ti_txt_dump.h"

namespace {

// Puts the saved simulator machine through its life on disk inside a scratch directory that SetUp
// makes and TearDown removes for each SimState test. The tests write a state with save_machine,
// then reach it through load_machine, update_machine, HeldMachine or peek_machine_board, and
// damage the file in between to see it refused. The lock in the same directory ties the holders
// together. The later tests need no directory: they compare path mapping, the directory lookup in
// the environment and the TI-TXT dump with exact expected strings.
class SimState : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array, and dir_
    // can take the path only after the call.
    char pattern[] = "/tmp/sim_state_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The single quotes keep the path one shell word.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string file() const { return dir_ + "/machine.bin"; }

  std::string dir_;
};

// Gives a heap-allocated machine already initialised for the board. Tests that load into one start
// from a different board than the saved one, so a match must have come from the file.
std::unique_ptr<sim::Machine> fresh(sim::Board board) {
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  sim::machine_init(*m, board);
  return m;
}

TEST_F(SimState, SaveLoadRoundTrip) {
  auto m = fresh(sim::kBoardCorvo8);
  m->registers.internal_soc = 42;
  m->memory[0x9000] = 0x5A;
  ASSERT_TRUE(sim::save_machine(dir_, *m));
  auto loaded = fresh(sim::kBoardNone);
  ASSERT_TRUE(sim::load_machine(dir_, *loaded));
  EXPECT_EQ(loaded->board, static_cast<uint32_t>(sim::kBoardCorvo8));
  EXPECT_EQ(loaded->registers.internal_soc, 42);
  EXPECT_EQ(loaded->memory[0x9000], 0x5A);
  // Covers the fields not named above, and any padding too: this holds while a Machine is stored
  // byte for byte.
  EXPECT_EQ(0, std::memcmp(loaded.get(), m.get(), sizeof(sim::Machine)));
  // The temporary name ends in the process id; a nonzero result from access means the file is gone
  // after the save.
  EXPECT_NE(::access((dir_ + "/machine.bin.tmp." + std::to_string(::getpid())).c_str(), F_OK), 0);
}

TEST_F(SimState, RejectsMissingForeignAndTruncatedFiles) {
  auto m = fresh(sim::kBoardTessel8);
  auto target = fresh(sim::kBoardTessel6);
  EXPECT_FALSE(sim::load_machine(dir_, *target));  // no file yet
  EXPECT_FALSE(sim::load_machine(dir_ + "/missing", *target));

  // save_machine writes the header fields as they stand, which lets the test produce a foreign
  // file through the normal path.
  m->magic = 0x12345678u;
  ASSERT_TRUE(sim::save_machine(dir_, *m));
  EXPECT_FALSE(sim::load_machine(dir_, *target));
  // The magic is put back first, so the format number is the one thing wrong with the next file.
  m->magic = sim::kMachineMagic;
  m->format = sim::kMachineFormat + 1;
  ASSERT_TRUE(sim::save_machine(dir_, *m));
  EXPECT_FALSE(sim::load_machine(dir_, *target));

  m->format = sim::kMachineFormat;
  ASSERT_TRUE(sim::save_machine(dir_, *m));
  ASSERT_EQ(::truncate(file().c_str(), 100), 0);
  EXPECT_FALSE(sim::load_machine(dir_, *target));
  {
    // One byte more than a Machine. The inner scope closes the stream, which flushes the bytes
    // before the load reads them.
    std::ofstream grow(file(), std::ios::binary | std::ios::trunc);
    grow << std::string(sizeof(sim::Machine) + 1, '\0');
  }
  EXPECT_FALSE(sim::load_machine(dir_, *target));
  // A failed load leaves the caller's machine as it was.
  EXPECT_EQ(target->board, static_cast<uint32_t>(sim::kBoardTessel6));
  // Saving does not create a missing directory; it reports failure.
  EXPECT_FALSE(sim::save_machine(dir_ + "/missing", *m));
}

TEST_F(SimState, UpdateMachineIsReadModifyWrite) {
  EXPECT_FALSE(sim::update_machine(dir_, [](sim::Machine&) {}));  // nothing to update
  ASSERT_TRUE(sim::save_machine(dir_, *fresh(sim::kBoardTessel8)));
  // Each round must start from what the last one stored: three sleeps of 1000 ms add up to 3 calls
  // and 3000 ms, while starting over each time would end at 1 and 1000.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sim::update_machine(dir_, [](sim::Machine& m) { sim::machine_sleep(m, 1000); }));
  }
  auto m = fresh(sim::kBoardNone);
  ASSERT_TRUE(sim::load_machine(dir_, *m));
  EXPECT_EQ(m->counters.sleep_calls, 3u);
  EXPECT_EQ(m->counters.slept_ms, 3000u);
  // This lock stays held to the end of the test, so the load below runs under it through the
  // variant for callers that already have the lock.
  sim::StateLock lock(dir_);
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(sim::load_machine_locked(dir_, *m));
  EXPECT_FALSE(sim::StateLock(dir_ + "/missing").held());
}

// Whether another open file description could take the state file's lock right now.
bool state_lock_free(const std::string& dir) {
  // O_CREAT lets the probe work before anything has made the lock file. A failed open counts as
  // not free.
  const int fd = ::open((dir + "/machine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // flock belongs to the open file description, so this separate open conflicts with a holder even
  // in the same process. LOCK_NB turns waiting into a failure, and the close gives back a lock the
  // probe did get.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST_F(SimState, HeldMachineHoldsTheLockAndSavesOnlyWhenAsked) {
  {
    // The scopes in this test matter: a holder lets go of the lock when it is destroyed, before
    // the next one is made.
    sim::HeldMachine held(dir_);
    EXPECT_FALSE(held.loaded());  // no machine yet
    EXPECT_FALSE(held.save());
  }
  EXPECT_NE(::access(file().c_str(), F_OK), 0) << "a machine that was not loaded is never saved";
  ASSERT_TRUE(sim::save_machine(dir_, *fresh(sim::kBoardTessel6)));
  {
    sim::HeldMachine held(dir_);
    ASSERT_TRUE(held.loaded());
    EXPECT_EQ(held.machine().board, static_cast<uint32_t>(sim::kBoardTessel6));
    EXPECT_FALSE(state_lock_free(dir_));
    held.machine().registers.internal_soc = 17;  // dropped: never saved
  }
  EXPECT_TRUE(state_lock_free(dir_));
  auto m = fresh(sim::kBoardNone);
  ASSERT_TRUE(sim::load_machine(dir_, *m));
  // 100 is the charge the saved machine started with, so the 17 went away with its holder.
  EXPECT_EQ(m->registers.internal_soc, 100);
  {
    sim::HeldMachine held(dir_);
    ASSERT_TRUE(held.loaded());
    EXPECT_EQ(held.machine().registers.internal_soc, 100) << "nothing left over from the last holder";
    held.machine().registers.internal_soc = 23;
    EXPECT_TRUE(held.save());
    held.machine().registers.internal_soc = 29;  // after the save: dropped
  }
  ASSERT_TRUE(sim::load_machine(dir_, *m));
  // The value at the moment of save() is what reached the file: 23, not the later 29.
  EXPECT_EQ(m->registers.internal_soc, 23);

  // A file that turned bad is not loaded, even into a buffer that held a good machine before.
  ASSERT_EQ(::truncate(file().c_str(), 100), 0);
  sim::HeldMachine held(dir_);
  EXPECT_FALSE(held.loaded());
  EXPECT_FALSE(held.save());
}

TEST_F(SimState, PeekReadsTheBoardOfAMachineOfThisFormatOnly) {
  uint32_t board = 99;
  EXPECT_FALSE(sim::peek_machine_board(dir_, board));  // no file
  auto m = fresh(sim::kBoardTessel8);
  ASSERT_TRUE(sim::save_machine(dir_, *m));
  {
    sim::StateLock lock(dir_);  // a holder of the lock does not stop the peek
    ASSERT_TRUE(sim::peek_machine_board(dir_, board));
  }
  EXPECT_EQ(board, static_cast<uint32_t>(sim::kBoardTessel8));
  // The board field is still valid here; the format number alone makes the peek refuse the file.
  m->format = sim::kMachineFormat + 1;
  ASSERT_TRUE(sim::save_machine(dir_, *m));
  EXPECT_FALSE(sim::peek_machine_board(dir_, board));
  m->format = sim::kMachineFormat;
  m->magic = 0x12345678u;
  ASSERT_TRUE(sim::save_machine(dir_, *m));
  EXPECT_FALSE(sim::peek_machine_board(dir_, board));
  ASSERT_EQ(::truncate(file().c_str(), 8), 0);
  EXPECT_FALSE(sim::peek_machine_board(dir_, board));
}

TEST(SimPaths, MachineDirFromEnvironment) {
  const char* saved = std::getenv("ULPMC_SIM_DIR");
  // The text is copied at once because setenv and unsetenv may invalidate the pointer from getenv.
  // Afterwards the pointer is just compared with null, to tell an unset variable from an empty
  // one.
  const std::string keep = saved != nullptr ? saved : "";
  std::string dir = "unchanged";
  ::unsetenv("ULPMC_SIM_DIR");
  EXPECT_FALSE(sim::machine_dir_from_env(dir));
  ::setenv("ULPMC_SIM_DIR", "", 1);
  // A variable that is set but empty counts as unset.
  EXPECT_FALSE(sim::machine_dir_from_env(dir));
  ::setenv("ULPMC_SIM_DIR", "/tmp/some machine", 1);
  EXPECT_TRUE(sim::machine_dir_from_env(dir));
  EXPECT_EQ(dir, "/tmp/some machine");
  // The environment is shared by the whole test process, so the earlier state is put back.
  if (saved != nullptr) {
    ::setenv("ULPMC_SIM_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("ULPMC_SIM_DIR");
  }
}

TEST(SimPaths, WindowsPathsMapIntoDriveC) {
  struct Case {
    const char* windows;
    bool mapped;
    const char* host;
  };
  // Drive C maps in either letter case and with either slash, keeping the case of the names. A
  // path without a drive passes through unchanged, backslashes included. Another drive, a path
  // relative to the drive's current folder (c:file) and a device path are refused.
  const Case cases[] = {
      {"c:\\windows\\system32\\drivers\\kmdfulpmc.sys", true, "/m/drive_c/windows/system32/drivers/kmdfulpmc.sys"},
      {"C:\\Windows\\x.sys", true, "/m/drive_c/Windows/x.sys"},
      {"c:/a/b", true, "/m/drive_c/a/b"},
      {"log.conf", true, "log.conf"},
      {"sub\\file.txt", true, "sub\\file.txt"},
      {"d:\\file", false, ""},
      {"c:file", false, ""},
      {"\\\\.\\ACPI#QVX5152#0", false, ""},
  };
  for (const Case& c : cases) {
    std::string host = "untouched";
    EXPECT_EQ(sim::map_windows_path("/m", c.windows, host), c.mapped) << c.windows;
    // The output is checked for mapped paths alone; what a refusal leaves in it is not fixed here.
    if (c.mapped) {
      EXPECT_EQ(host, c.host) << c.windows;
    }
  }
}

TEST(SimDump, FactoryImageAsTiTxt) {
  auto m = fresh(sim::kBoardTessel8);
  // Each run opens with @ and its address, holds sixteen bytes to a line and breaks where
  // unwritten addresses follow; q ends the dump. The first run is 16 + 16 + 4 = 36 bytes.
  EXPECT_EQ(sim::format_written_ti_txt(*m),
            "@8000\n"
            "01 00 00 00 46 41 43 54 4F 52 59 00 00 00 00 00\n"
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
            "00 00 00 00\n"
            "@FFFE\n"
            "24 80\n"
            "q\n");
}

TEST(SimDump, OnlyWrittenBytesInRuns) {
  auto m = fresh(sim::kBoardTessel8);
  // Clears the marks but not the memory, so the factory bytes are still there and must stay out of
  // the dump.
  std::memset(m->written, 0, sizeof m->written);
  EXPECT_EQ(sim::format_written_ti_txt(*m), "q\n");
  // Sixteen addresses fill one line exactly, which must not leave an empty line before the next @.
  for (uint32_t a = 0x1800; a < 0x1810; ++a) {
    m->memory[a] = static_cast<uint8_t>(a & 0xFF);
    // One bit per address: the byte index is the address divided by 8, the bit its remainder.
    // 0x1800 is bit 0 of byte 0x300.
    m->written[a >> 3] = static_cast<uint8_t>(m->written[a >> 3] | (1u << (a & 7)));
  }
  m->memory[0xABCD] = 0xEF;
  // 0xABCD is bit 5 of byte 0x1579. A lone byte makes a run of its own.
  m->written[0xABCD >> 3] = static_cast<uint8_t>(m->written[0xABCD >> 3] | (1u << (0xABCD & 7)));
  EXPECT_EQ(sim::format_written_ti_txt(*m),
            "@1800\n"
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
            "@ABCD\n"
            "EF\n"
            "q\n");
}

}  // namespace
