/*
 * Pins down how the command line is read and what the console texts say, character for character.
 * Two table-driven suites turn a list of arguments into a C-style argv; find_option answers it
 * with an index, read_options with the file name, the count and the first thing wrong. The tables
 * act as the specification, so a change in parsing shows up as a failing row. The console tests
 * capture standard output and compare it with fixed text or with the file that ULPMC_LICENCES_FILE
 * names, so the printed notice and that file have to change together.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/console_text.h"
#include "app/options.h"

namespace {

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program name
  char letter;
  // Index into argv, where the program name is 0, so the first argument is 1; -1 means the option
  // was not found. For /v /f fw.txt and the letter f it is 2.
  int expected;
};
// GoogleTest finds this overload through the namespace of the type and prints the case name in its
// reports; without it they would show the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class FindOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FindOptionTest, FindsOnlyWholeSlashLetterArguments) {
  const OptionCase& c = GetParam();
  std::vector<std::string> storage = {"ulpmcflash"};
  // storage has to be complete before a pointer is taken from it: growing the vector later could
  // move the strings, and a short string usually keeps its characters inside the object, so the
  // pointers would dangle.
  storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  // A null pointer ends the array, as in the argv that main receives. The count passed on is taken
  // from storage, so it leaves this entry out.
  argv.push_back(nullptr);
  EXPECT_EQ(find_option(static_cast<int>(storage.size()), argv.data(), c.letter), c.expected);
}

// The lambda makes the case name part of the test name, so names must be unique and hold just
// letters, digits or underscores. ValueThatIsAlsoAnOption shows that find_option does not care
// which options take a value: in /f /b it finds b at 2, although read_options takes that same /b
// as the file name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOptionTest,
    ::testing::Values(OptionCase{"NothingGiven", {}, 'f', -1}, OptionCase{"Plain", {"/f", "fw.txt"}, 'f', 1},
                      OptionCase{"AnywhereOnTheLine", {"/v", "/f", "fw.txt"}, 'f', 2},
                      OptionCase{"FirstOccurrenceCounts", {"/f", "/f", "x"}, 'f', 1},
                      OptionCase{"CaseMatters", {"/F"}, 'f', -1}, OptionCase{"DashIsNoSlash", {"-f"}, 'f', -1},
                      OptionCase{"MoreAfterTheLetter", {"/fx"}, 'f', -1}, OptionCase{"TooShort", {"/"}, 'f', -1},
                      OptionCase{"NoSlash", {"f"}, 'f', -1}, OptionCase{"NotAtTheStart", {"x/f"}, 'f', -1},
                      OptionCase{"ValueThatIsAlsoAnOption", {"/f", "/b"}, 'b', 2},
                      OptionCase{"OptionWithValue", {"/n", "5"}, 'n', 1},
                      OptionCase{"AnotherOptionOnly", {"/l"}, 'v', -1}),
    [](const ::testing::TestParamInfo<OptionCase>& p) { return std::string(p.param.name); });

// The program itself is called /f here, and the answer must still be -1, so index 0 does not
// count. The plain suite can share its name with the parameterised one because that is registered
// with the prefix Cases/.
TEST(FindOptionTest, ProgramNameIsNoOption) {
  char program[] = "/f";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(find_option(1, argv, 'f'), -1);
}

// What a whole command line asks for, and whether it can be carried out at all.
struct LineCase {
  std::vector<std::string> arguments;  // after the program name
  // In the rows below kNoOption comes with a non-null no_option, and the other values come with
  // null.
  CommandLineError error;
  const char* no_option;  // the argument named with kNoOption, else null
  // Recorded even when the line is refused: /f fw.txt extra still yields fw.txt.
  const char* file_name;
  // The count stays text at this stage, so "many" is kept as it is and is no error here.
  const char* update_count;
};

// The rows have no names, so a failure shows the arguments instead. The brackets keep an empty
// argument visible as [].
void PrintTo(const LineCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << "[" << argument << "] ";
}

class ReadOptionsTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadOptionsTest, RecordsWhatTheLineAsksAndWhatIsWrongWithIt) {
  const LineCase& c = GetParam();
  std::vector<std::string> storage = {"ulpmcflash"};
  storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  // storage lives to the end of the test, so pointers in the result that lead into argv can still
  // be read below.
  const RunOptions options = read_options(static_cast<int>(storage.size()), argv.data());
  EXPECT_EQ(options.error, c.error);
  // EXPECT_EQ on two char pointers would compare addresses, and a std::string must not be built
  // from null. The marker also keeps a missing text apart from an empty one, which the row with /v
  // and an empty argument depends on.
  EXPECT_EQ(options.no_option == nullptr ? std::string("<null>") : std::string(options.no_option),
            c.no_option == nullptr ? std::string("<null>") : std::string(c.no_option));
  EXPECT_EQ(options.file_name == nullptr ? std::string("<null>") : std::string(options.file_name),
            c.file_name == nullptr ? std::string("<null>") : std::string(c.file_name));
  EXPECT_EQ(options.update_count == nullptr ? std::string("<null>") : std::string(options.update_count),
            c.update_count == nullptr ? std::string("<null>") : std::string(c.update_count));
}

constexpr CommandLineError kNone = CommandLineError::kNone;
constexpr CommandLineError kNoOption = CommandLineError::kNoOption;
constexpr CommandLineError kFileNameMissing = CommandLineError::kFileNameMissing;
constexpr CommandLineError kCountMissing = CommandLineError::kCountMissing;

// Without a name generator the rows are numbered from 0, so a row inserted in the middle renumbers
// those after it. In /f a.txt /f b.txt the second pair is passed over whole; if b.txt were not
// taken as the repeat's value, it would be reported as no option. In /f /n the word /n serves
// twice: as the file name and as the first /n, which stands last and so has no count.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadOptionsTest,
    ::testing::Values(
        LineCase{{}, kNone, nullptr, nullptr, nullptr},  // the version and the usage text
        LineCase{{"/f", "fw.txt"}, kNone, nullptr, "fw.txt", nullptr},
        LineCase{{"/c", "/d", "/b", "/t", "/l", "/v", "/n", "3", "/f", "fw.txt"}, kNone, nullptr, "fw.txt", "3"},
        LineCase{{"/f", "/b"}, kNone, nullptr, "/b", nullptr},  // a value that looks like an option
        LineCase{{"/n", "many", "/f", "fw.txt"}, kNone, nullptr, "fw.txt", "many"},  // a count the run warns about
        LineCase{{"/f", "a.txt", "/f", "b.txt"}, kNone, nullptr, "a.txt", nullptr},  // a repeat and its value
        LineCase{{"/f", "a.txt", "/f"}, kNone, nullptr, "a.txt", nullptr},           // a repeat counts for nothing
        LineCase{{"/d"}, kNone, nullptr, nullptr, nullptr},             // options only: the usage text, as with none
        LineCase{{"/F", "fw.txt"}, kNoOption, "/F", nullptr, nullptr},  // case matters
        LineCase{{"fw.txt"}, kNoOption, "fw.txt", nullptr, nullptr},    // a file name without /f
        LineCase{{"-f", "fw.txt"}, kNoOption, "-f", nullptr, nullptr},
        LineCase{{"/fw", "fw.txt"}, kNoOption, "/fw", nullptr, nullptr},
        LineCase{{"/x"}, kNoOption, "/x", nullptr, nullptr},  // a letter the tool does not know
        LineCase{{"/f", "fw.txt", "extra"}, kNoOption, "extra", "fw.txt", nullptr},
        LineCase{{"/v", ""}, kNoOption, "", nullptr, nullptr},  // an empty variable, quoted
        LineCase{{"/l", "/q"}, kNoOption, "/q", nullptr, nullptr},
        LineCase{{"/f"}, kFileNameMissing, nullptr, nullptr, nullptr},  // a script's empty variable
        LineCase{{"/c", "/f"}, kFileNameMissing, nullptr, nullptr, nullptr},
        LineCase{{"/f", "fw.txt", "/n"}, kCountMissing, nullptr, "fw.txt", nullptr},
        LineCase{{"/f", "/n"}, kCountMissing, nullptr, "/n", nullptr},  // /n's first occurrence has no value
        LineCase{{"/x", "/f"}, kNoOption, "/x", nullptr, nullptr}));    // the first reason is named

TEST(ConsoleTextTest, UsageTextIsExact) {
  ::testing::internal::CaptureStdout();
  print_usage();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Usage:\n [/f <filename>] [/l] [/c]\n\nOptions:\n /f\t\t\tTo update the firmware.\n"
            " <filename>\t\tInput firmware file (.txt).\n /l\t\t\tShow open source licenses.\n"
            " /c\t\t\tCheck that the firmware can be flashed; flash nothing.\n");
}

// The logging library's notice, the whole of /l's text before the notices of the runtime
// libraries joined it; it stays first, line for line.
const char kLoggingLibraryNotice[] =
    "Open Source Software licenses:\n"
    "Easylogging++\n"
    "\n"
    "Copyright (c) 2012-2018 Amrayn Web Services\n"
    "Copyright (c) 2012-2018 @abumusamq\n"
    "\n"
    "https://github.com/amrayn/\n"
    "https://amrayn.com\n"
    "https://muflihun.com\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of\n"
    "this software and associated documentation files (the \"Software\"), to deal in\n"
    "the Software without restriction, including without limitation the rights to\n"
    "use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of\n"
    "the Software, and to permit persons to whom the Software is furnished to do so,\n"
    "subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all\n"
    "copies or substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS\n"
    "FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR\n"
    "COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER\n"
    "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN\n"
    "CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n";

// Binary mode keeps the line ends as they are in the file. If the file cannot be opened, nothing
// is inserted and the result is empty, which is why the callers check for that first.
std::string licences_txt() {
  std::ifstream in(ULPMC_LICENCES_FILE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsoleTextTest, LicenceNoticeIsLicencesTxtWithTheLoggingLibraryFirst) {
  const std::string licences = licences_txt();
  ASSERT_FALSE(licences.empty()) << ULPMC_LICENCES_FILE;
  ::testing::internal::CaptureStdout();
  print_licence_notice();
  const std::string notice = ::testing::internal::GetCapturedStdout();
  // Compared whole first. The check after it calls rfind with position 0, which can match at the
  // very start and nowhere else, so it tests a prefix without searching the rest.
  EXPECT_EQ(notice, licences);
  // The next notice follows after one empty line and a rule.
  EXPECT_EQ(notice.rfind(std::string(kLoggingLibraryNotice) + "\n" + std::string(78, '-') + "\n", 0), 0u);
}

// Every console shows it alike: printable ASCII in lines that end with a line end, no blank
// line runs, nothing wider than 80 columns.
TEST(ConsoleTextTest, LicencesTxtIsPlainAsciiLines) {
  const std::string licences = licences_txt();
  ASSERT_FALSE(licences.empty());
  // back() on an empty string is undefined, so the assertion above has to stay ahead of this line.
  EXPECT_EQ(licences.back(), '\n');
  // Three line ends in a row make two blank lines; a single blank line, two line ends, is allowed.
  EXPECT_EQ(licences.find("\n\n\n"), std::string::npos);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < licences.size(); ++i) {
    const char c = licences[i];
    if (c == '\n') {
      // The difference leaves out the line end itself, so a line of exactly 80 characters passes
      // and one of 81 fails.
      EXPECT_LE(i - line_start, 80u) << licences.substr(line_start, i - line_start);
      // The first condition covers blank lines and also keeps i - 1 from going below zero when the
      // text starts with a line end.
      EXPECT_TRUE(i == line_start || licences[i - 1] != ' ') << licences.substr(line_start, i - line_start);
      line_start = i + 1;
      // The line end is below 0x20 and would fail the check for printable characters.
      continue;
    }
    // Holds whether char is signed or not: a byte such as 0xC3 is either negative or above 0x7E.
    // Tabs and carriage returns fail too, so the file must use bare line feeds.
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " at " << i;
  }
}

}  // namespace
