// The logger's configuration from a log.conf: the library's defaults with the file's settings over
// them, a level's own section holding for that level whether or not GLOBAL names the same key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "common/logging.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"

namespace {

// The levels the tool logs at, and the settings a log.conf decides for them.
const el::Level kLevels[] = {el::Level::Trace, el::Level::Info, el::Level::Warning, el::Level::Error};
// Crossed with kLevels this gives 4 x 5 = 20 settings, and a case checks each of them, so a key
// that leaks into another level shows up.
const el::ConfigurationType kTypes[] = {el::ConfigurationType::Enabled, el::ConfigurationType::ToStandardOutput,
                                        el::ConfigurationType::ToFile, el::ConfigurationType::Filename,
                                        el::ConfigurationType::Format};

struct Setting {
  el::Level level;
  el::ConfigurationType type;
  std::string value;
};

// Pairs a log.conf text with the settings it should change. The name also becomes part of the
// test's name, so it must be unique and hold only letters, digits or underscores.
struct ConfigurationCase {
  const char* name;
  std::string text;
  std::vector<Setting> differing_from_defaults;  // every other setting of kLevels x kTypes is the default
};

void PrintTo(const ConfigurationCase& c, std::ostream* out) { *out << c.name; }

// A null entry becomes a marker text, so a level and type without a setting give a readable
// mismatch rather than a null dereference.
std::string value_of(el::Configurations& configuration, el::Level level, el::ConfigurationType type) {
  el::Configuration* setting = configuration.get(level, type);
  return setting == nullptr ? "<not set>" : setting->value();
}

// A file that cannot be opened gives an empty string and no error, so a caller that needs the file
// must check for that itself.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const char kDefaultFormat[] = "%datetime %level [%logger] %msg";

std::vector<ConfigurationCase> cases() {
  using el::ConfigurationType;
  using el::Level;
  // Five entries in all: the file name for each of the four levels, then console output off for
  // TRACE alone.
  std::vector<Setting> shipped;
  for (Level level : kLevels) shipped.push_back({level, ConfigurationType::Filename, "ulpmcflash.log"});
  shipped.push_back({Level::Trace, ConfigurationType::ToStandardOutput, "false"});
  return {
      {"TraceSectionWithAKeyGlobalLeavesOut",
       "* GLOBAL:\n   ENABLED = true\n* TRACE:\n   TO_STANDARD_OUTPUT = false\n",
       {{Level::Trace, ConfigurationType::ToStandardOutput, "false"}}},
      {"TraceSectionWithAKeyGlobalNamesToo",
       "* GLOBAL:\n   TO_STANDARD_OUTPUT = true\n* TRACE:\n   TO_STANDARD_OUTPUT = false\n",
       {{Level::Trace, ConfigurationType::ToStandardOutput, "false"}}},
      {"OnlyALevelSection", "* INFO:\n   ENABLED = false\n", {{Level::Info, ConfigurationType::Enabled, "false"}}},
      {"GlobalKeyReachesEveryLevel",
       "* GLOBAL:\n   TO_FILE = false\n   FORMAT = \"%level: %msg\"\n* ERROR:\n   TO_FILE = true\n",
       {{Level::Trace, ConfigurationType::ToFile, "false"},
        {Level::Info, ConfigurationType::ToFile, "false"},
        {Level::Warning, ConfigurationType::ToFile, "false"},
        {Level::Trace, ConfigurationType::Format, "%level: %msg"},
        {Level::Info, ConfigurationType::Format, "%level: %msg"},
        {Level::Warning, ConfigurationType::Format, "%level: %msg"},
        {Level::Error, ConfigurationType::Format, "%level: %msg"}}},
      {"EmptyText", "", {}},
      {"TheShippedFile", read_file(ULPMC_SHIPPED_LOG_CONF), shipped},
  };
}

class LoggingConfiguration : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(LoggingConfiguration, FileOverTheDefaults) {
  const ConfigurationCase& c = GetParam();
  // cases() runs outside a test body, where it cannot assert that the shipped file was read, so
  // the check is made here. An unreadable file would otherwise look like an empty log.conf and
  // fail with mismatches that do not name the path.
  ASSERT_FALSE(std::string(c.name) == "TheShippedFile" && c.text.empty()) << ULPMC_SHIPPED_LOG_CONF;
  el::Configurations defaults;
  default_configuration(defaults);
  el::Configurations configuration;
  configuration_over_defaults(c.text, configuration);
  for (el::Level level : kLevels) {
    for (el::ConfigurationType type : kTypes) {
      // Starts from the default and is replaced only by a matching entry. In
      // GlobalKeyReachesEveryLevel, ToFile is expected false for TRACE, INFO and WARNING, but
      // ERROR has no such entry and so must still match the default.
      std::string expected = value_of(defaults, level, type);
      for (const Setting& setting : c.differing_from_defaults) {
        if (setting.level == level && setting.type == type) expected = setting.value;
      }
      EXPECT_EQ(value_of(configuration, level, type), expected)
          << test::level_name(level) << " " << el::ConfigurationTypeHelper::convertToString(type);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggingConfiguration, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ConfigurationCase>& p) { return p.param.name; });

// The cases above take their expected values from default_configuration, so a wrong default would
// pass on both sides. The literals here pin the values themselves.
TEST(LoggingConfigurationDefaults, AreTheLibrarysOwn) {
  el::Configurations configuration;
  configuration_over_defaults("", configuration);
  EXPECT_EQ(value_of(configuration, el::Level::Info, el::ConfigurationType::Format), kDefaultFormat);
  EXPECT_EQ(value_of(configuration, el::Level::Trace, el::ConfigurationType::Format),
            "%datetime %level [%logger] [%func] [%loc] %msg");
  EXPECT_EQ(value_of(configuration, el::Level::Trace, el::ConfigurationType::Filename), "myeasylog.log");
  EXPECT_EQ(value_of(configuration, el::Level::Trace, el::ConfigurationType::ToStandardOutput), "true");
}

// The shipped log.conf in the current directory, applied to the logger the tool logs through: TRACE
// to the file only, everything else to both, and a line that marks where the run begins.
TEST(LoggingSetup, ShippedLogConfKeepsTraceOffTheConsole) {
  test::TempDir folder;
  folder.write_file("log.conf", read_file(ULPMC_SHIPPED_LOG_CONF));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  // Declared outside the block because the capture ends with it, while the lines are compared
  // further down.
  std::vector<test::LogLine> logged;
  {
    test::LogCapture log;
    setup_logging();
    logged = log.lines();
  }
  el::base::TypedConfigurations* applied = logger->typedConfigurations();
  EXPECT_FALSE(applied->toStandardOutput(el::Level::Trace));
  EXPECT_TRUE(applied->toFile(el::Level::Trace));
  EXPECT_TRUE(applied->enabled(el::Level::Trace));
  for (el::Level level : {el::Level::Info, el::Level::Warning, el::Level::Error}) {
    EXPECT_TRUE(applied->toStandardOutput(level)) << test::level_name(level);
    EXPECT_TRUE(applied->toFile(level)) << test::level_name(level);
  }
  EXPECT_EQ(applied->filename(el::Level::Trace), applied->filename(el::Level::Info));
  // Only the part after the last slash is compared. If there is no slash, rfind gives npos and
  // npos + 1 wraps to 0, so the whole name is kept.
  EXPECT_EQ(applied->filename(el::Level::Trace).substr(applied->filename(el::Level::Trace).rfind('/') + 1),
            "ulpmcflash.log");
  EXPECT_EQ(
      logged,
      (std::vector<test::LogLine>{LOG_INFO_LINE("Log configuration file log.conf found. Using its configuration.")}));

  // The logger is shared by the process, so the library's defaults go back before another test
  // logs. After the chdir into the folder the checks are EXPECTs, so a failed one still reaches
  // this and the return to the previous directory.
  el::Configurations defaults;
  defaults.setToDefault();
  el::Loggers::reconfigureLogger("default", defaults);
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
