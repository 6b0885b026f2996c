// Driver files written by the simulated machine and read back through the version API that the
// system calls (the Linux stand-in of GetFileVersionInfoSizeA, GetFileVersionInfoA, VerQueryValueA).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/pe_version_writer.h"
#include "host/sim_state.h"
#include "host/whole_file.h"
#include "common/platform.h"
#include "support/sim_machine.h"

namespace {

// Windows error 3 is about the path, as distinct from error 2, ERROR_FILE_NOT_FOUND, for a missing
// file in a path that resolves.
constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorResourceDataNotFound = 1812;

// Reads little-endian. The bounds-checked at() turns an offset outside the buffer into an
// exception, so a malformed image fails the test instead of reading stray memory.
uint32_t word_at(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes.at(at)) | (static_cast<uint32_t>(bytes.at(at + 1)) << 8);
}

uint32_t dword_at(const std::vector<uint8_t>& bytes, std::size_t at) {
  return word_at(bytes, at) | (word_at(bytes, at + 2) << 16);
}

sim::PeImageSpec spec_of(sim::VersionQuad product, sim::VersionQuad file, bool pe32_plus = true) {
  sim::PeImageSpec image_spec;
  image_spec.product = product;
  image_spec.file = file;
  image_spec.pe32_plus = pe32_plus;
  return image_spec;
}

// One child block of a version block, walked independently of the code under test.
struct Block {
  std::size_t start;
  std::size_t length;
  // Counted in 16-bit characters when type is 1 (text) and in bytes otherwise.
  std::size_t value_length;
  uint32_t type;
  std::string key;
  std::size_t value;     // offset of the value
  std::size_t children;  // offset of the first child
};

// Reads three header words, then a UTF-16 key up to its zero word, keeping the low byte of each
// character, which is enough for the ASCII keys used here. Value and children each begin at the
// next multiple of four, counted from the start of the buffer.
Block read_block(const std::vector<uint8_t>& bytes, std::size_t start) {
  Block b{start, word_at(bytes, start), word_at(bytes, start + 2), word_at(bytes, start + 4), {}, 0, 0};
  std::size_t at = start + 6;
  for (uint32_t c = word_at(bytes, at); c != 0; c = word_at(bytes, at)) {
    b.key.push_back(static_cast<char>(c));
    at += 2;
  }
  // Skips the key's two-byte terminator and rounds up to four. For the root, 6 header bytes and 15
  // characters end at 36, the terminator at 38, and the value starts at 40.
  at = (at + 2 + 3) & ~std::size_t{3};
  b.value = at;
  const std::size_t value_bytes = b.type == 1 ? 2 * b.value_length : b.value_length;
  b.children = (at + value_bytes + 3) & ~std::size_t{3};
  return b;
}

// The child of `parent` with the given key; fails the test when there is none.
Block child(const std::vector<uint8_t>& bytes, const Block& parent, const std::string& key) {
  for (std::size_t at = parent.children; at < parent.start + parent.length;) {
    const Block b = read_block(bytes, at);
    // A zero length would leave the offset where it is and loop forever.
    if (b.length == 0) break;
    if (b.key == key) return b;
    // A block's length leaves out the padding after it, so the next sibling is found by rounding
    // up.
    at = (at + b.length + 3) & ~std::size_t{3};
  }
  ADD_FAILURE() << "no block " << key << " in " << parent.key;
  // The failure is recorded but the test goes on. An empty block has no children and no text, so
  // later lookups in it end at once.
  return Block{};
}

// The value length of a text includes its terminating zero, hence the i + 1. A length of 0 gives
// an empty string.
std::string text_value(const std::vector<uint8_t>& bytes, const Block& b) {
  std::string text;
  for (std::size_t i = 0; i + 1 < b.value_length; ++i)
    text.push_back(static_cast<char>(word_at(bytes, b.value + 2 * i)));
  return text;
}

// Machine directory in ULPMC_SIM_DIR (no machine state needed) and the driver file's host path.
class VersionApiTest : public test::SimMachineTest {
 protected:
  // The base class has to run first, because sim_dir() is used to map the Windows path. Nothing is
  // written here: a test that skips install() sees a missing driver file.
  void SetUp() override {
    SimMachineTest::SetUp();
    ASSERT_TRUE(sim::map_windows_path(sim_dir(), sim::kDriverWindowsPath, driver_path_));
  }

  void install(const std::vector<uint8_t>& image) {
    std::string error;
    ASSERT_TRUE(sim::write_file_atomically(driver_path_, image, error)) << error;
  }

  // The version resource as the system fetches it.
  std::vector<uint8_t> fetch() {
    // A nonzero start value shows that the size call really sets the handle to zero.
    DWORD handle = 77;
    const DWORD size = GetFileVersionInfoSizeA(sim::kDriverWindowsPath, &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> data(size);
    // A size of 0 means failure, and the caller then gets an empty vector without a second call.
    if (size != 0) {
      EXPECT_TRUE(GetFileVersionInfoA(sim::kDriverWindowsPath, handle, size, data.data()));
    }
    return data;
  }

  std::string driver_path_;
};

struct RoundTripCase {
  const char* name;
  sim::VersionQuad product;
  sim::VersionQuad file;
  bool pe32_plus;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages,
// so it has to stay in the namespace of RoundTripCase.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class PeRoundTripTest : public VersionApiTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PeRoundTripTest, FixedFileInfoReadsBackThroughTheVersionApi) {
  const RoundTripCase& c = GetParam();
  const std::vector<uint8_t> image = sim::build_pe_image(spec_of(c.product, c.file, c.pe32_plus));
  install(image);

  std::size_t offset = 0;
  std::size_t length = 0;
  // Locates the resource directly in the image bytes. The version API must then deliver exactly
  // that range, which ties the two ways of reading together.
  ASSERT_EQ(sim::find_version_resource(image.data(), image.size(), offset, length), sim::VersionFileStatus::kOk);

  const std::vector<uint8_t> data = fetch();
  ASSERT_EQ(data.size(), length);
  EXPECT_EQ(0, std::memcmp(data.data(), image.data() + offset, length));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_length = sizeof(VS_FIXEDFILEINFO);
  // The returned pointer leads into data and is no copy, so data has to outlive every use of
  // fixed.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &fixed_length));
  ASSERT_EQ(fixed_length, 52u);
  // The value lies inside the fetched block.
  ASSERT_GE(reinterpret_cast<const uint8_t*>(fixed), data.data());
  ASSERT_LE(reinterpret_cast<const uint8_t*>(fixed) + 52, data.data() + data.size());
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionMS, (uint32_t{c.product.part[0]} << 16) | c.product.part[1]);
  EXPECT_EQ(fixed->dwProductVersionLS, (uint32_t{c.product.part[2]} << 16) | c.product.part[3]);
  EXPECT_EQ(fixed->dwFileVersionMS, (uint32_t{c.file.part[0]} << 16) | c.file.part[1]);
  EXPECT_EQ(fixed->dwFileVersionLS, (uint32_t{c.file.part[2]} << 16) | c.file.part[3]);
  EXPECT_EQ(HIWORD(fixed->dwProductVersionMS), c.product.part[0]);

  sim::FixedVersionInfo info{};
  // A second reader of the same block, which must agree with the raw fields checked above.
  ASSERT_TRUE(sim::decode_fixed_version(data, info));
  EXPECT_EQ(sim::format_version_quad(info.product), sim::format_version_quad(c.product));
  EXPECT_EQ(sim::format_version_quad(info.file), sim::format_version_quad(c.file));
}

TEST_P(PeRoundTripTest, StringAndVarFileInfoFollowTheStandardLayout) {
  const RoundTripCase& c = GetParam();
  install(sim::build_pe_image(spec_of(c.product, c.file, c.pe32_plus)));
  const std::vector<uint8_t> data = fetch();
  ASSERT_FALSE(data.empty());

  const Block root = read_block(data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  EXPECT_EQ(root.length, data.size());
  EXPECT_EQ(root.value, 40u);  // header, key and padding as every Windows tool expects
  const Block strings = child(data, root, "StringFileInfo");
  // The key is language and code page in hexadecimal: 0x0409 and 0x04B0, the latter being 1200.
  // The Translation value below must carry the same pair, since readers use it to build this key.
  const Block table = child(data, strings, "040904B0");
  EXPECT_EQ(text_value(data, child(data, table, "FileVersion")), sim::format_version_quad(c.file));
  EXPECT_EQ(text_value(data, child(data, table, "ProductVersion")), sim::format_version_quad(c.product));
  EXPECT_EQ(text_value(data, child(data, table, "FileDescription")), "ULPMC simulated EC driver");
  EXPECT_EQ(text_value(data, child(data, table, "OriginalFilename")), "kmdfulpmc.sys");
  const Block translation = child(data, child(data, root, "VarFileInfo"), "Translation");
  ASSERT_EQ(translation.value_length, 4u);
  EXPECT_EQ(word_at(data, translation.value), 0x0409u);
  EXPECT_EQ(word_at(data, translation.value + 2), 1200u);
}

TEST_P(PeRoundTripTest, HeadersDescribeAValidImage) {
  const RoundTripCase& c = GetParam();
  std::vector<uint8_t> image = sim::build_pe_image(spec_of(c.product, c.file, c.pe32_plus));
  // Beyond the alignment itself, this guarantees an even size, which the word-wise checksum loop
  // needs for its last read.
  ASSERT_EQ(image.size() % 0x200, 0u);  // whole file-alignment units
  const std::size_t pe = dword_at(image, 0x3C);
  ASSERT_EQ(dword_at(image, pe), 0x00004550u);  // "PE\0\0"
  // The optional header follows the 4-byte signature and the 20-byte COFF header. Its checksum
  // field is at offset 64 in both PE32 and PE32+, while magic and header size differ.
  const std::size_t opt = pe + 24;
  EXPECT_EQ(word_at(image, pe + 4), c.pe32_plus ? 0x8664u : 0x014Cu);
  EXPECT_EQ(word_at(image, opt), c.pe32_plus ? 0x20Bu : 0x10Bu);
  EXPECT_EQ(word_at(image, pe + 20), c.pe32_plus ? 240u : 224u);

  // The checksum field holds the Windows image checksum of the file with the field zeroed.
  const std::size_t checksum_at = opt + 64;
  const uint32_t stored = dword_at(image, checksum_at);
  // The stored value was read first; the field has to count as zero in the sum.
  std::memset(&image[checksum_at], 0, 4);
  uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    sum += word_at(image, i);
    // Folds the carry back in after each word, so the sum stays within 16 bits: 0xFFFF + 0x0002 =
    // 0x10001 becomes 0x0002. The file size is added only at the end, without folding.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  EXPECT_EQ(stored, static_cast<uint32_t>(sum + image.size()));
}

// Product and file versions differ in some cases, so swapping the two would be noticed; the
// largest version fills all 64 bits, and one case builds the 32-bit format. The case names become
// part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Versions, PeRoundTripTest,
    ::testing::Values(RoundTripCase{"Below1", {{0, 9, 0, 0}}, {{0, 9, 0, 0}}, true},
                      RoundTripCase{"Exactly1", {{1, 0, 0, 0}}, {{1, 0, 0, 0}}, true},
                      RoundTripCase{"Largest", {{65535, 65535, 65535, 65535}}, {{65535, 65535, 65535, 65535}}, true},
                      RoundTripCase{"FileDiffers", {{1, 0, 0, 0}}, {{0, 1, 2, 3}}, true},
                      RoundTripCase{"ProductBelowFileAbove", {{0, 9, 8, 7}}, {{3, 0, 0, 1}}, true},
                      RoundTripCase{"Pe32", {{2, 3, 4, 5}}, {{6, 7, 8, 9}}, false}),
    [](const ::testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

TEST_F(VersionApiTest, ImageWithoutVersionResourceReportsResourceTypeNotFound) {
  sim::PeImageSpec image_spec;
  // The image stays well formed and merely lacks the version type, which has its own error code,
  // unlike a file that is no image at all.
  image_spec.with_version_resource = false;
  const std::vector<uint8_t> image = sim::build_pe_image(image_spec);
  std::size_t offset = 0;
  std::size_t length = 0;
  EXPECT_EQ(sim::find_version_resource(image.data(), image.size(), offset, length),
            sim::VersionFileStatus::kNoVersionType);
  install(image);
  DWORD handle = 5;
  // Clearing the last error keeps a code from an earlier call from satisfying the check below.
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA(sim::kDriverWindowsPath, &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(handle, 0u);
}

TEST_F(VersionApiTest, MissingFileReportsFileNotFound) {
  DWORD handle = 0;
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA(sim::kDriverWindowsPath, &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  uint8_t buffer[64] = {};
  SetLastError(0);
  // The data call fails in the same way by itself, without depending on the size call before it.
  EXPECT_FALSE(GetFileVersionInfoA(sim::kDriverWindowsPath, 0, sizeof buffer, buffer));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(VersionApiTest, FileThatIsNoImageReportsNoResourceData) {
  const std::string text = "@8000\n00 01 02\nq\n";
  install(std::vector<uint8_t>(text.begin(), text.end()));
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA(sim::kDriverWindowsPath, nullptr), 0u);
  EXPECT_EQ(GetLastError(), kErrorResourceDataNotFound);
}

TEST_F(VersionApiTest, DirectoryInPlaceOfTheFileIsAccessDenied) {
  std::string error;
  // Writing a file below the driver's path creates a directory where the driver file would be.
  ASSERT_TRUE(sim::write_file_atomically(driver_path_ + "/inside", {1}, error)) << error;
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA(sim::kDriverWindowsPath, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(VersionApiTest, DrivePathWithoutMachineDirectoryIsNotFound) {
  // The file is installed before the variable is removed, so the error can only come from the
  // drive path that no longer maps to anything.
  install(sim::build_pe_image(sim::PeImageSpec{}));
  ::unsetenv("ULPMC_SIM_DIR");
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA(sim::kDriverWindowsPath, nullptr), 0u);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(VersionApiTest, PathsWithoutDriveLetterAreUsedAsTheyAre) {
  // A host path without a drive letter bypasses the mapping, so the call opens this very file.
  const std::string host = sim_dir() + "/plain.sys";
  std::string error;
  ASSERT_TRUE(sim::write_file_atomically(host, sim::build_pe_image(spec_of({{3, 1, 0, 0}}, {{3, 1, 0, 0}})), error));
  const DWORD size = GetFileVersionInfoSizeA(host.c_str(), nullptr);
  ASSERT_NE(size, 0u);
  std::vector<uint8_t> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(host.c_str(), 0, size, data.data()));
  sim::FixedVersionInfo info{};
  ASSERT_TRUE(sim::decode_fixed_version(data, info));
  EXPECT_EQ(info.product.part[0], 3);
}

TEST_F(VersionApiTest, ShortBufferIsRefusedAndLeftUntouched) {
  install(sim::build_pe_image(sim::PeImageSpec{}));
  const DWORD size = GetFileVersionInfoSizeA(sim::kDriverWindowsPath, nullptr);
  ASSERT_GT(size, 1u);
  std::vector<uint8_t> data(size, 0xAA);
  SetLastError(0);
  // One byte too few must fail as a whole: the 0xAA fill shows that not even a partial copy was
  // made. A null buffer is refused even with the right size.
  EXPECT_FALSE(GetFileVersionInfoA(sim::kDriverWindowsPath, 0, size - 1, data.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(data, std::vector<uint8_t>(size, 0xAA));
  EXPECT_FALSE(GetFileVersionInfoA(sim::kDriverWindowsPath, 0, size, nullptr));
}

TEST_F(VersionApiTest, OnlyTheRootBlockCanBeQueried) {
  install(sim::build_pe_image(sim::PeImageSpec{}));
  std::vector<uint8_t> data = fetch();
  ASSERT_FALSE(data.empty());
  LPVOID value = nullptr;
  UINT length = 0;
  // An empty sub-block name selects the root just as a single backslash does, and the value again
  // starts 40 bytes into the block.
  EXPECT_TRUE(VerQueryValueA(data.data(), "", &value, &length));
  EXPECT_EQ(length, 52u);
  EXPECT_EQ(value, static_cast<LPVOID>(data.data() + 40));
  // Reset, because the successful query above left a pointer here that would hide whether the
  // failing one wrote to it.
  value = nullptr;
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &length));
  EXPECT_FALSE(VerQueryValueA(data.data(), nullptr, &value, &length));
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\", nullptr, &length));
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\", &value, nullptr));
}

TEST_F(VersionApiTest, RootWithoutValueCannotBeQueried) {
  std::vector<uint8_t> image = sim::build_pe_image(sim::PeImageSpec{});
  std::size_t offset = 0;
  std::size_t length = 0;
  ASSERT_EQ(sim::find_version_resource(image.data(), image.size(), offset, length), sim::VersionFileStatus::kOk);
  // Zeroes both bytes of the root's value length. The image checksum no longer fits after this,
  // yet the fetch still has to succeed, so only the query may fail.
  image[offset + 2] = 0;  // wValueLength
  image[offset + 3] = 0;
  install(image);
  std::vector<uint8_t> data = fetch();
  ASSERT_EQ(data.size(), length);
  LPVOID value = nullptr;
  UINT value_length = 52;
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\", &value, &value_length));
}

// Missing parts count as zero and leading zeros stay decimal, so 007.010 is 7.10.0.0. The refused
// texts cover too few or too many parts, empty parts, signs, spaces, trailing characters and
// values past 65535, one of them too large even for 32 bits.
TEST(VersionQuadTest, ParsesTwoToFourPartsOfSixteenBits) {
  const struct {
    const char* text;
    const char* formatted;  // nullptr: refused
  } cases[] = {
      {"1.0", "1.0.0.0"},
      {"0.9", "0.9.0.0"},
      {"1.2.3", "1.2.3.0"},
      {"65535.65535.65535.65535", "65535.65535.65535.65535"},
      {"007.010", "7.10.0.0"},
      {"", nullptr},
      {"1", nullptr},
      {"1.", nullptr},
      {".1", nullptr},
      {"1..0", nullptr},
      {"1.0.0.0.0", nullptr},
      {"65536.0", nullptr},
      {"1.99999999999", nullptr},
      {"-1.0", nullptr},
      {"+1.0", nullptr},
      {" 1.0", nullptr},
      {"1.0 ", nullptr},
      {"1.0a", nullptr},
      {"0x1.0", nullptr},
  };
  for (const auto& c : cases) {
    // Nines that no accepted text produces, so a refused text that altered the result would show.
    sim::VersionQuad version{{9, 9, 9, 9}};
    const bool parsed = sim::parse_version_quad(c.text, version);
    EXPECT_EQ(parsed, c.formatted != nullptr) << "'" << c.text << "'";
    if (c.formatted != nullptr) {
      EXPECT_EQ(sim::format_version_quad(version), c.formatted) << c.text;
    } else {
      EXPECT_EQ(sim::format_version_quad(version), "9.9.9.9") << "left unchanged: " << c.text;
    }
  }
}

}  // namespace
