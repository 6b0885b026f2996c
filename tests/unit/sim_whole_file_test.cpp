// Files of the simulated machine replaced whole: the new bytes or the old file, and never a
// temporary file left beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/whole_file.h"
#include "support/sim_machine.h"

namespace {

// Checks whole-file replacement by reading the results back from a temporary folder. Successful
// writes must leave exactly the given bytes, and the refused ones run from a table that pairs a
// path with the complete error message. In both, temporary_of rebuilds the name of the writer's
// temporary file, so that a leftover can be looked for and the message filled in. write_whole_file
// needs an existing folder, while write_file_atomically creates missing ones first.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Must spell the name just as the writer does, process id included; otherwise the checks for
// leftovers would look at a path that was never used.
std::string temporary_of(const std::string& path) { return path + ".tmp." + std::to_string(::getpid()); }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(WholeFile, ReplacesTheFileWithExactlyTheNewBytes) {
  test::TempDir dir;
  // The old content is 27 bytes and the new one 9, so overwriting without cutting the file would
  // leave a visible tail.
  const std::string path = dir.write_file("machine.bin", "an older and longer content");
  // The explicit length keeps the zero byte and what follows it; without it the string would stop
  // after "new".
  const std::string bytes("new\0bytes", 9);
  std::string error;
  ASSERT_TRUE(sim::write_whole_file(path, bytes.data(), bytes.size(), error)) << error;
  EXPECT_EQ(read_text(path), bytes);
  // A null pointer is accepted with size 0 and empties the file.
  ASSERT_TRUE(sim::write_whole_file(path, nullptr, 0, error)) << error;
  EXPECT_EQ(read_text(path), "");
  EXPECT_FALSE(exists(temporary_of(path)));
  EXPECT_EQ(error, "");
}

struct Refused {
  const char* name;
  const char* relative;  // the path written, inside a folder that holds a file "file" and a folder "busy/x"
  bool create_directories;
  const char* error;  // with <dir> for the folder and <tmp> for the temporary file
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

// The cases fail at different stages: opening the temporary file, creating the folders, and the
// final rename. In the last one the temporary file already exists when the rename fails, so it has
// to be removed again.
const Refused kRefused[] = {
    {"DirectoryMissing", "missing/machine.bin", false, "cannot create <tmp>: No such file or directory"},
    {"DirectoryIsAFile", "file/machine.bin", true, "cannot create <tmp>: Not a directory"},
    {"ParentIsAFile", "file/sub/machine.bin", true, "cannot create directory <dir>/file/sub: Not a directory"},
    {"TargetIsAFolder", "busy", false, "cannot rename <tmp> to <dir>/busy: Is a directory"},
};

std::string filled(std::string text, const std::string& dir, const std::string& temporary) {
  for (const auto& [mark, value] :
       {std::make_pair(std::string("<tmp>"), temporary), std::make_pair(std::string("<dir>"), dir)}) {
    // The search goes on behind the inserted value, so inserted text is not searched for the same
    // mark again.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

class WholeFileRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(WholeFileRefused, SaysWhyAndLeavesNoTemporaryFile) {
  const Refused& c = GetParam();
  test::TempDir dir;
  dir.write_file("file", "in the way");
  ASSERT_EQ(::mkdir((dir.path() + "/busy").c_str(), 0755), 0);
  dir.write_file("busy/x", "keeps the folder in use");
  const std::string path = dir.path() + "/" + c.relative;
  const std::vector<uint8_t> bytes = {1, 2, 3};
  std::string error;
  // The flag picks the function under test; both report through the same error string.
  const bool written = c.create_directories ? sim::write_file_atomically(path, bytes, error)
                                            : sim::write_whole_file(path, bytes.data(), bytes.size(), error);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, filled(c.error, dir.path(), temporary_of(path)));
  EXPECT_FALSE(exists(temporary_of(path)));
  EXPECT_EQ(read_text(dir.path() + "/file"), "in the way");
  EXPECT_EQ(read_text(dir.path() + "/busy/x"), "keeps the folder in use");
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, WholeFileRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST(WholeFile, CreatesTheMissingFoldersOnRequest) {
  test::TempDir dir;
  // Four nested folders are missing here, so creating just the last one would not be enough.
  const std::string path = dir.path() + "/drive_c/windows/system32/drivers/kmdfulpmc.sys";
  std::string error;
  ASSERT_TRUE(sim::write_file_atomically(path, {0x4D, 0x5A}, error)) << error;
  EXPECT_EQ(read_text(path), "MZ");
  EXPECT_FALSE(exists(temporary_of(path)));
}

}  // namespace
