/*
 * Checks the two steps that bring in a firmware text: load_firmware_file reads the raw bytes of a
 * file, and check_firmware_format then looks at how the text begins. The loader answers 0 or 4,
 * the log says why, and after 0 the caller owns the buffer. It judges the file and not its
 * contents, so a text with a wrong start loads here and fails in the format check. The loader
 * tests work on real files, pipes and links in a temporary directory, while the format tests use
 * buffers in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"
#include "firmware/firmware_format.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;

// GoogleTest builds a new fixture for each test, so the directory, the captured log and loaded
// start afresh every time; within a test the loops have to clear the log themselves.
class LoadFirmwareFileTest : public ::testing::Test {
 protected:
  // Loads the file; the text, if any, is kept in `loaded` and released at once.
  std::int32_t load(const std::string& path) {
    char* fw_text = nullptr;
    std::uint32_t fw_length = 0;
    const std::int32_t result = load_firmware_file(path.c_str(), fw_text, fw_length);
    // The pointer and the length are used just after a result of 0. After a failure loaded keeps
    // its earlier content.
    if (result == 0) {
      // Copies by length, because the text may contain zero bytes.
      loaded.assign(fw_text, fw_text + fw_length);
      // The buffer belongs to the caller and is released with free, so the loader has to get it
      // from malloc or its relatives, not from new.
      std::free(fw_text);
    }
    return result;
  }

  // A sparse file of the given size, so no disk space is used.
  std::string sparse_file(const std::string& name, off_t size) {
    // An existing file of the same name is cut to nothing first, so a name can be used again
    // within a loop.
    const std::string path = dir.path() + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // The fatal ASSERT macros need a function that returns void, so this helper can merely record
    // a failure and go on.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }

  test::TempDir dir;
  LogCapture capture;
  std::string loaded;
};

TEST_F(LoadFirmwareFileTest, LoadsRawBytesExactly) {
  // Holds what a text-mode or string-based read would change or cut short: CR LF pairs, a zero
  // byte, 0x1A and a byte that is not ASCII.
  const char raw[] = "@8000\r\n00 80\n\0\x1A\xFF q\r\n";
  // The size drops the terminator of the literal but keeps the zero byte in the middle, where a
  // string built from the pointer alone would end.
  const std::string content(raw, sizeof raw - 1);
  const std::string path = dir.write_file("fw.txt", content);
  ASSERT_EQ(load(path), 0);
  EXPECT_EQ(loaded, content);
  EXPECT_EQ(capture.lines(),
            (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgOpenFile, path)), LOG_TRACE_LINE(kMsgFileOpened)}));
}

TEST_F(LoadFirmwareFileTest, OneByteFilePassesTheLoader) {
  // Too short for the format check, which needs five bytes, but not the loader's concern.
  const std::string path = dir.write_file("one.txt", "@");
  ASSERT_EQ(load(path), 0);
  EXPECT_EQ(loaded, "@");
}

TEST_F(LoadFirmwareFileTest, MissingFileIsNotOpened) {
  const std::string path = dir.path() + "/missing.txt";
  EXPECT_EQ(load(path), 4);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgOpenFile, path)),
                                                   LOG_ERROR_LINE(test::fill(kMsgFileNotOpened, path))}));
}

TEST_F(LoadFirmwareFileTest, EmptyFileIsRefused) {
  const std::string path = dir.write_file("empty.txt", "");
  EXPECT_EQ(load(path), 4);
  // An empty file has a message of its own, although the result is 4 as for a missing one.
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgOpenFile, path)),
                                                   LOG_ERROR_LINE(test::fill(kMsgFileSizeZero, path))}));
}

// The loader takes any start; what the text begins with is the format check's alone.
TEST_F(LoadFirmwareFileTest, LoadsWhateverTheTextBeginsWith) {
  for (const char* content : {"@@8000\n", "x@8000\n", "7@", "\n@8000\n", "\r\n@8000\r\n", "\r@8000\r"}) {
    // Without this the lines of the earlier files would still be in the log.
    capture.clear();
    const std::string path = dir.write_file("start.txt", content);
    EXPECT_EQ(load(path), 0) << content;
    EXPECT_EQ(loaded, content);
    EXPECT_EQ(capture.messages(el::Level::Error).size(), 0u) << content;
  }
}

// Files of 2 GiB or more do not fit the 32-bit length; they are refused without reading.
TEST_F(LoadFirmwareFileTest, FilesOfTwoGibibytesOrMoreAreRefused) {
  // The first size is exactly 2 GiB. The second is 4 GiB + 1, which cut to 32 bits would be 1 and
  // pass for a file of one byte.
  for (off_t size : {off_t{1} << 31, (off_t{1} << 32) + 1}) {
    capture.clear();
    const std::string path = sparse_file("huge.txt", size);
    EXPECT_EQ(load(path), 4) << size;
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgOpenFile, path)),
                                                     LOG_ERROR_LINE(test::fill(kMsgFileBufferNotAllocated, path))}));
  }
}

TEST_F(LoadFirmwareFileTest, DirectoryGivesResultFourAndOneError) {
  EXPECT_EQ(load(dir.path()), 4);
  EXPECT_EQ(capture.messages(el::Level::Error).size(), 1u);
}

// Anything but a file on a disk is not opened, and opening it does not wait: a FIFO without a
// writer would block a plain open for ever.
TEST_F(LoadFirmwareFileTest, WhatIsNoRegularFileIsNotOpened) {
  // Opening a FIFO for reading normally waits for a writer; none ever comes here, so a plain open
  // would hang the test instead of failing it.
  const std::string fifo = dir.path() + "/fw.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = dir.path() + "/zero.txt";
  // The name ends like that of a firmware file but leads to a device that delivers zeros without
  // end, so reading up to the end would never finish.
  ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);
  const std::string folder = dir.path() + "/folder.txt";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // /dev/null reads as empty, yet it must give the message for a file that was not opened, not the
  // one for size zero. So the kind of file is decided before the size.
  for (const std::string& path : {fifo, zero_link, folder, std::string("/dev/null"), dir.path()}) {
    capture.clear();
    EXPECT_EQ(load(path), 4) << path;
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgOpenFile, path)),
                                                     LOG_ERROR_LINE(test::fill(kMsgFileNotOpened, path))}))
        << path;
  }
}

// File names in any script, as UTF-8, open and are logged as they are written.
TEST_F(LoadFirmwareFileTest, NamesOutsideAsciiOpenAndAreLoggedAsWritten) {
  // The names cover UTF-8 sequences of two, three and four bytes, and blanks.
  for (const std::string name : {"\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0.txt",
                                 "fw \xC3\xA9.txt", "\xE5\x9B\xBA\xE4\xBB\xB6 \xF0\x9F\x94\xA7.txt"}) {
    const std::string path = dir.write_file(name, "@8000\n12\nq\n");
    capture.clear();
    ASSERT_EQ(load(path), 0) << path;
    EXPECT_EQ(loaded, "@8000\n12\nq\n");
    EXPECT_EQ(capture.lines(),
              (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgOpenFile, path)), LOG_TRACE_LINE(kMsgFileOpened)}));
  }
}

// A name that is not UTF-8 names no file.
TEST_F(LoadFirmwareFileTest, NameThatIsNoUtf8IsNotOpened) {
  // 0xE9 opens a three-byte sequence in UTF-8, but a dot follows, so the name is malformed. The
  // file is written first, so that a failure comes from the name and not from a missing file.
  const std::string path = dir.write_file("fw\xE9.txt", "@8000\n");
  capture.clear();
  EXPECT_EQ(load(path), 4);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_TRACE_LINE(test::fill(kMsgOpenFile, path)),
                                                   LOG_ERROR_LINE(test::fill(kMsgFileNotOpened, path))}));
}

// --- check_firmware_format ---------------------------------------------------------------------

struct FormatCase {
  const char* name;
  std::string text;
  bool passes;
  // Rows with three values get this general message. It names the same fw.txt that the test passes
  // as the path, and rows that pass do not use it.
  std::string message = test::fill(kMsgFormatInvalid, "fw.txt");  // when it fails
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// Expected when nothing but blanks and tabs, or nothing at all, comes before the first CR or LF.
const std::string kBlankFirstLine = test::fill(kMsgFormatBlankFirstLine, "fw.txt");

class CheckFirmwareFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CheckFirmwareFormatTest, ComparesTheFirstFiveBytes) {
  const FormatCase& c = GetParam();
  LogCapture capture;
  const std::vector<char> text(c.text.begin(), c.text.end());  // exact size, no terminator
  // For the row Empty the pointer may be null, so the size has to be checked before a byte is
  // read.
  EXPECT_EQ(check_firmware_format(text.data(), static_cast<std::uint32_t>(text.size()), "fw.txt"), c.passes);
  if (c.passes) {
    EXPECT_TRUE(capture.lines().empty());
  } else {
    // Exactly one message: a blank first line gets its own text in place of the general one, not
    // in addition to it.
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{LOG_ERROR_LINE(c.message)}));
  }
}

// "@80001" passes because its first five bytes are "@8000" and the sixth is not looked at. In "
// \n@8000\n" three blanks lead to a line end, so the first line counts as blank. In
// BlanksThenZeroByte the zero ends the run of blanks before the line end is reached, so the
// general message applies; its length of 10 is given because the string would otherwise stop at
// that zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, CheckFirmwareFormatTest,
    ::testing::Values(FormatCase{"ExactlyStart", "@8000", true}, FormatCase{"StartLine", "@8000\r\n01\n", true},
                      FormatCase{"MoreDigitsAreTheWalksBusiness", "@80001\n", true},
                      FormatCase{"ByteOrderMark", "\xEF\xBB\xBF@8000\n", false},
                      FormatCase{"LeadingZero", "@08000\n", false}, FormatCase{"OtherAddress", "@C000\n", false},
                      FormatCase{"LeadingBlank", " @8000\n", false}, FormatCase{"TooShort", "@80", false},
                      FormatCase{"FourBytes", "@800", false}, FormatCase{"Empty", "", false},
                      FormatCase{"AtSignTwice", "@@8000\n", false}, FormatCase{"CharacterBefore", "x@8000\n", false},
                      FormatCase{"BlankFirstLineLf", "\n@8000\n", false, kBlankFirstLine},
                      FormatCase{"BlankFirstLineCrLf", "\r\n@8000\r\n", false, kBlankFirstLine},
                      FormatCase{"BlankFirstLineCr", "\r@8000\r", false, kBlankFirstLine},
                      FormatCase{"LineEndAlone", "\n", false, kBlankFirstLine},
                      FormatCase{"SpacesThenLf", "   \n@8000\n", false, kBlankFirstLine},
                      FormatCase{"TabThenCrLf", "\t\r\n@8000\r\n", false, kBlankFirstLine},
                      FormatCase{"BlanksAndTabsThenCr", " \t \t\r@8000\r", false, kBlankFirstLine},
                      FormatCase{"BlanksThenLineEndAlone", " \t\n", false, kBlankFirstLine},
                      // Blanks with no line end after them are no blank line: the text just
                      // does not begin as it must.
                      FormatCase{"BlanksOnly", "  \t ", false},
                      FormatCase{"BlanksThenZeroByte", std::string(" \t\0\n@8000\n", 10), false},
                      FormatCase{"BlanksThenAddressLine", " \t@8000\n", false}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

}  // namespace
