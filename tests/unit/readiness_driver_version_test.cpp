// The driver version gate against real driver files in the simulated machine's drive C.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/pe_version_writer.h"
#include "host/sim_state.h"
#include "host/whole_file.h"
#include "app/options.h"
#include "readiness/driver_version.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"
#include "support/messages.h"

namespace {

using test::LogCapture;
using test::LogLine;

// The Windows spelling. install maps it to a file of the simulated machine, and the expected log
// lines contain it letter for letter.
const std::string kPath = "c:\\windows\\system32\\drivers\\kmdfulpmc.sys";
const LogLine kSizeFailed = LOG_ERROR_LINE(test::fill(kMsgDriverVersionSizeUnread, kPath));
const LogLine kQueryFailed = LOG_ERROR_LINE(test::fill(kMsgDriverVersionNotQueried, kPath));
// Follows either of the two lines above when the gate runs; read_driver_version alone logs only
// the first of the pair.
const LogLine kCannotRead = LOG_ERROR_LINE(kMsgDriverVersionUnknown);
// Names the required version 1.0, whatever version the driver carries.
const LogLine kTooOld = LOG_ERROR_LINE(test::fill(kMsgDriverTooOld, 1, 0));
const LogLine kSkipped = LOG_INFO_LINE(kMsgSkippingDriverCheck);

using Image = std::function<std::vector<uint8_t>()>;

Image versioned(sim::VersionQuad product, sim::VersionQuad file, bool pe32_plus = true) {
  // Captures by value, because the image is built only when install calls it, long after the
  // arguments are gone.
  return [=] {
    sim::PeImageSpec image_spec;
    image_spec.product = product;
    image_spec.file = file;
    image_spec.pe32_plus = pe32_plus;
    return sim::build_pe_image(image_spec);
  };
}

Image without_version() {
  return [] {
    sim::PeImageSpec image_spec;
    image_spec.with_version_resource = false;
    return sim::build_pe_image(image_spec);
  };
}

// A version 1.0 image whose root value (the fixed file information) is `value_length` bytes long.
Image root_value_of_length(uint32_t value_length) {
  return [=] {
    std::vector<uint8_t> image = versioned({{1, 0, 0, 0}}, {{1, 0, 0, 0}})();
    std::size_t offset = 0;
    std::size_t length = 0;
    // EXPECT and not ASSERT, since GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(sim::find_version_resource(image.data(), image.size(), offset, length), sim::VersionFileStatus::kOk);
    // The version block begins with two 16-bit little-endian words, its length and then the length
    // of its value, so the latter is at offsets 2 and 3. A length of 20 is written as 0x14, 0x00.
    // The resource can still be found, which is why these cases fail at the query and not at the
    // size.
    image[offset + 2] = static_cast<uint8_t>(value_length);
    image[offset + 3] = static_cast<uint8_t>(value_length >> 8);
    return image;
  };
}

Image truncated(std::size_t size) {
  return [=] {
    std::vector<uint8_t> image = versioned({{1, 0, 0, 0}}, {{1, 0, 0, 0}})();
    // Cuts only while size is below the built image's length; a larger one would append zeros.
    image.resize(size);
    return image;
  };
}

struct GateCase {
  const char* name;
  Image driver;  // nullptr: no driver file
  std::vector<std::string> args;
  // 0 lets the run go on, 3 means the version could not be read, 5 that it is too old.
  std::int32_t result;
  std::vector<LogLine> lines;
};
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class DriverFileTest : public test::SimMachineTest {
 protected:
  // Replaces a driver file already there, so a test may install several in turn.
  void install(const Image& image) {
    std::string path;
    ASSERT_TRUE(sim::map_windows_path(sim_dir(), kPath, path));
    std::string error;
    ASSERT_TRUE(sim::write_file_atomically(path, image(), error)) << error;
  }
};

// The fixture already brings GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would add a second one.
class DriverGateTest : public DriverFileTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(DriverGateTest, ResultAndLogLines) {
  const GateCase& c = GetParam();
  // A std::function made from nullptr is empty and tests false, so the drive stays without the
  // file.
  if (c.driver) install(c.driver);
  std::vector<std::string> args = {"ulpmcflash"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // args must be complete here: adding to it later could move the strings and leave these pointers
  // dangling.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  LogCapture log;
  // args.size() leaves out the closing null pointer, as argc does.
  EXPECT_EQ(check_driver_version(read_options(static_cast<int>(args.size()), argv.data()).skip_driver_gate), c.result);
  EXPECT_EQ(log.lines(), c.lines);
}

// The product version's major number decides: 0.65535 is refused and 1.0 passes, and the file
// version changes neither. "/d" skips the check before the file is read, so only the skip line is
// logged even with no driver. A fixed file information of 20 bytes just reaches the end of the
// product version's major and minor numbers, yet it is refused as incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverGateTest,
    ::testing::Values(
        GateCase{"NoDriverFile", nullptr, {}, 3, {kSizeFailed, kCannotRead}},
        GateCase{"NoVersionResource", without_version(), {}, 3, {kSizeFailed, kCannotRead}},
        GateCase{"TruncatedInsideTheHeaders", truncated(0x100), {}, 3, {kSizeFailed, kCannotRead}},
        GateCase{"TruncatedInsideTheVersionBlock", truncated(0x300), {}, 3, {kSizeFailed, kCannotRead}},
        GateCase{"RootWithoutFixedFileInfo", root_value_of_length(0), {}, 3, {kQueryFailed, kCannotRead}},
        GateCase{"FixedFileInfoTooShort", root_value_of_length(20), {}, 3, {kQueryFailed, kCannotRead}},
        GateCase{"Version0_9", versioned({{0, 9, 0, 0}}, {{0, 9, 0, 0}}), {}, 5, {kTooOld}},
        GateCase{"Version0_65535", versioned({{0, 65535, 65535, 65535}}, {{0, 65535, 0, 0}}), {}, 5, {kTooOld}},
        GateCase{"Version1_0", versioned({{1, 0, 0, 0}}, {{1, 0, 0, 0}}), {}, 0, {}},
        GateCase{"Version65535_65535", versioned({{65535, 65535, 0, 0}}, {{65535, 65535, 0, 0}}), {}, 0, {}},
        GateCase{"OnlyProductVersionCounts", versioned({{1, 0, 0, 0}}, {{0, 1, 0, 0}}), {}, 0, {}},
        GateCase{"NewerFileVersionDoesNotHelp", versioned({{0, 9, 0, 0}}, {{7, 0, 0, 0}}), {}, 5, {kTooOld}},
        GateCase{"Pe32Driver", versioned({{1, 0, 0, 0}}, {{1, 0, 0, 0}}, false), {}, 0, {}},
        GateCase{"SkipWithoutDriverFile", nullptr, {"/d"}, 0, {kSkipped}},
        GateCase{"SkipWithOldDriver", versioned({{0, 9, 0, 0}}, {{0, 9, 0, 0}}), {"/f", "fw.txt", "/d"}, 0, {kSkipped}},
        GateCase{"UpperCaseDIsNoOption", nullptr, {"/D"}, 3, {kSizeFailed, kCannotRead}},
        GateCase{"LongerArgumentIsNoOption", versioned({{0, 9, 0, 0}}, {{0, 9, 0, 0}}), {"/dx"}, 5, {kTooOld}}),
    [](const ::testing::TestParamInfo<GateCase>& p) { return std::string(p.param.name); });

class DriverVersionReadTest : public DriverFileTest {};

TEST_F(DriverVersionReadTest, ReturnsTheProductMajorVersion) {
  const struct {
    sim::VersionQuad product;
    std::uint16_t major;
  } cases[] = {{{{0, 9, 0, 0}}, 0}, {{{1, 0, 0, 0}}, 1}, {{{2, 7, 1, 3}}, 2}, {{{65535, 65535, 0, 0}}, 65535}};
  for (const auto& c : cases) {
    install(versioned(c.product, {{9, 9, 9, 9}}));
    LogCapture log;
    std::uint16_t major = 12345;
    ASSERT_TRUE(read_driver_version(major));
    EXPECT_EQ(major, c.major);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(DriverVersionReadTest, FailureLeavesTheOutputAlone) {
  LogCapture log;
  std::uint16_t major = 12345;
  // Nothing was installed, so the size query fails first.
  EXPECT_FALSE(read_driver_version(major));
  EXPECT_EQ(major, 12345);
  EXPECT_EQ(log.lines(), std::vector<LogLine>{kSizeFailed});
}

}  // namespace
