#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console_text.h"
#include "common/options.h"

namespace {

struct OptionCase {
  std::vector<std::string> arguments;  // after the program name
  char letter;
  int expected;
};

class FindOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FindOptionTest, FindsOnlyWholeSlashLetterArguments) {
  const OptionCase& c = GetParam();
  std::vector<std::string> storage = {"ulpmcflash"};
  storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  EXPECT_EQ(find_option(static_cast<int>(storage.size()), argv.data(), c.letter), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindOptionTest,
                         ::testing::Values(OptionCase{{}, 'f', -1},                     // nothing given
                                           OptionCase{{"/f", "fw.txt"}, 'f', 1},        // plain
                                           OptionCase{{"/v", "/f", "fw.txt"}, 'f', 2},  // anywhere on the line
                                           OptionCase{{"/f", "/f", "x"}, 'f', 1},       // first occurrence counts
                                           OptionCase{{"/F"}, 'f', -1},                 // case matters
                                           OptionCase{{"-f"}, 'f', -1},                 // a dash is no slash
                                           OptionCase{{"/fx"}, 'f', -1},                // more after the letter
                                           OptionCase{{"/"}, 'f', -1},                  // too short
                                           OptionCase{{"f"}, 'f', -1},                  // no slash
                                           OptionCase{{"x/f"}, 'f', -1},                // not at the start
                                           OptionCase{{"/f", "/b"}, 'b', 2},  // a value that is also an option
                                           OptionCase{{"/n", "5"}, 'n', 1}, OptionCase{{"/l"}, 'v', -1}));

TEST(FindOptionTest, ProgramNameIsNoOption) {
  char program[] = "/f";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(find_option(1, argv, 'f'), -1);
}

TEST(ConsoleTextTest, UsageTextIsExact) {
  ::testing::internal::CaptureStdout();
  print_usage();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Usage:\n [/f <filename>] [/l] [/c]\n\nOptions:\n /f\t\t\tTo update the firmware.\n"
            " <filename>\t\tInput firmware file (.txt).\n /l\t\t\tShow open source licenses.\n"
            " /c\t\t\tCheck that the firmware can be flashed; flash nothing.\n");
}

TEST(ConsoleTextTest, LicenceNoticeHasTheLibraryNoticeLineForLine) {
  ::testing::internal::CaptureStdout();
  print_licence_notice();
  const std::string notice = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      notice.rfind("Open Source Software licenses:\nEasylogging++\n\nCopyright (c) 2012-2018 Amrayn Web Services\n", 0),
      0u);
  EXPECT_NE(notice.find("\nPermission is hereby granted, free of charge, to any person obtaining a copy of\n"),
            std::string::npos);
  EXPECT_NE(notice.find("\nThe above copyright notice and this permission notice shall be included in all\n"),
            std::string::npos);
  // Ends with the disclaimer's last line, with no empty line after it.
  const std::string last = "CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n";
  ASSERT_GE(notice.size(), last.size());
  EXPECT_EQ(notice.substr(notice.size() - last.size()), last);
  EXPECT_EQ(notice.find("\n\n\n"), std::string::npos);
}

}  // namespace
