// The tool flashes exactly what a TI-TXT text says, or refuses it before it touches anything.
// What the text says is read by a program we did not write, srec_cat (srecord), so that the
// simulated EC and the walk cannot share a mistake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/ec_machine.h"
#include "firmware/information_memory.h"
#include "integration/bsl_test_helpers.h"
#include "support/process.h"
#include "support/sim_machine.h"

namespace {

using Image = std::map<std::uint32_t, std::uint8_t>;

// The srec_cat that PATH finds; empty when there is none.
std::string srec_cat_program() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/srec_cat";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// srec_cat's reading of a TI-TXT file, rewritten as plain TI-TXT; false when it refuses the file.
bool srec_cat_image(const std::string& path, const std::string& dir, Image& image) {
  const std::string out = dir + "/srec_cat.txt";
  static const std::string program = srec_cat_program();
  EXPECT_FALSE(program.empty()) << "srec_cat (Debian's srecord) is needed";
  const test::ProcessResult r = test::run_process({program, path, "-ti_txt", "-o", out, "-ti_txt"}, dir);
  if (r.exit_code != 0) return false;
  image = bsltest::image_of(bsltest::read_text_file(out));
  return true;
}

// Random TI-TXT texts of the shapes firmware files have, written in every form the format allows.
class TextMaker {
 public:
  explicit TextMaker(std::uint32_t seed) : rng_(seed) {}

  std::string valid() {
    choose_style();
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> sections;
    std::set<std::uint32_t> used;
    const auto add = [&](std::uint32_t address, std::vector<std::uint8_t> bytes) {
      for (std::uint32_t i = 0; i < bytes.size(); ++i) used.insert(address + i);
      sections.emplace_back(address, std::move(bytes));
    };
    add(0x8000, random_bytes(between(1u, 300u)));
    add(0xFFFE, {static_cast<std::uint8_t>(between(0, 0xFE)), static_cast<std::uint8_t>(between(0, 0xFF))});
    const int more = between(0, 5);
    for (int s = 0; s < more; ++s) {
      // Main flash, or one of the information segments the tool may write (D, C, B).
      const bool information = between(0, 2) == 0;
      const std::uint32_t low = information ? 0x1800u : 0x8200u;
      const std::uint32_t high = information ? 0x1980u : 0xFFF0u;
      const std::uint32_t address = between(low, high - 1u);
      const std::uint32_t length = std::min(between(1u, 520u), high - address);
      bool free = true;
      for (std::uint32_t i = 0; i < length && free; ++i) free = used.count(address + i) == 0;
      if (free) add(address, random_bytes(length));
    }
    // An address line with no bytes after it, where the EC has flash: it writes nothing.
    if (between(0, 2) == 0) add(between(0x8200u, 0xFFF0u), {});
    std::shuffle(sections.begin() + 1, sections.end(), rng_);  // "@8000" stays first, as the tool requires

    std::string text;
    for (std::size_t s = 0; s < sections.size(); ++s) {
      text += s == 0 ? std::string("@8000") : address_line(sections[s].first);
      text += trailing_blanks() + eol_;
      text += data_lines(sections[s].second);
      if (between(0, 4) == 0) text += eol_;  // a blank line
    }
    return text + ending();
  }

  // A valid text spoiled in one of the ways a file goes wrong.
  std::string invalid() {
    std::string text = valid();
    const std::size_t q = text.rfind('q');
    const std::string body = q == std::string::npos ? text : text.substr(0, q);
    switch (between(0, 7)) {
      case 0:
        return body + "q end" + eol_;
      case 1:
        return body + "q" + eol_ + "@9000" + eol_ + "11 22" + eol_;
      case 2:
        return body + "4" + eol_ + "q" + eol_;  // a lone digit
      case 3:
        return body + "123" + eol_;  // three digits in a row
      case 4:
        return body + "AZ" + eol_;  // a foreign character in a pair
      case 5:
        return body + "\x1A" + eol_ + "01" + eol_;  // data after the end-of-file byte
      case 6:
        // An address line with no bytes after it where the EC has no flash.
        return body + address_line(between(0, 1) == 0 ? between(0u, 0x17FFu) : between(0x1A00u, 0x1BFFu)) + eol_ + "q" +
               eol_;
      default:
        return body + "#" + eol_;
    }
  }

 private:
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(rng_);
  }

  std::vector<std::uint8_t> random_bytes(std::uint32_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(between(0, 255));
    return bytes;
  }

  void choose_style() {
    const char* const eols[] = {"\n", "\r\n", "\r"};
    eol_ = eols[between(0, 2)];
    per_line_ = between(1, 32);
    lower_case_ = between(0, 2);  // 0 upper, 1 lower, 2 mixed
  }

  std::string hex(std::uint32_t value, int digits) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    std::string out;
    for (int d = digits - 1; d >= 0; --d) {
      const unsigned nibble = (value >> (4 * d)) & 0xFu;
      const bool lower = lower_case_ == 1 || (lower_case_ == 2 && between(0, 1) == 1);
      out += lower ? kLower[nibble] : kUpper[nibble];
    }
    return out;
  }

  std::string address_line(std::uint32_t address) {
    const int digits = address > 0xFFFF ? 5 : 4;
    return "@" + std::string(static_cast<std::size_t>(between(0, 1) == 0 ? 0 : between(1, 3)), '0') +
           hex(address, digits);
  }

  std::string separator() {
    const char* const separators[] = {" ", " ", " ", "  ", "\t", " \t"};
    return separators[between(0, 5)];
  }

  std::string trailing_blanks() { return between(0, 5) == 0 ? separator() : ""; }

  std::string data_lines(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i % static_cast<std::size_t>(per_line_) != 0) out += separator();
      out += hex(bytes[i], 2);
      if ((i + 1) % static_cast<std::size_t>(per_line_) == 0 || i + 1 == bytes.size()) out += trailing_blanks() + eol_;
    }
    return out;
  }

  std::string ending() {
    switch (between(0, 5)) {
      case 0:
        return "q" + eol_;
      case 1:
        return "q";  // no final line end
      case 2:
        return "q  \t" + eol_ + "\x1A";
      case 3:
        return "\x1A";  // `copy /a` of a text without its q
      case 4:
        return "q" + eol_ + "\x1A\x1A" + eol_;
      default:
        return "";  // the text simply ends
    }
  }

  std::mt19937 rng_;
  std::string eol_ = "\n";
  int per_line_ = 16;
  int lower_case_ = 0;
};

class ExactlyTheFile : public test::SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    create_machine(sim::kBoardTessel8);
    install_driver();
  }

  // Flashes `text` on a fresh machine and holds the outcome against srec_cat's reading.
  // `vendor` not 0: a vendor's bootloader, with its rules of where and in which order blocks come.
  void flash_and_compare(const std::string& text, bool made_valid, const std::string& label, std::uint8_t vendor = 0) {
    create_machine(sim::kBoardTessel8, [vendor](sim::Machine& m) {
      m.bsl.vendor = vendor;
      m.bsl.reject_rule = vendor != 0 ? 1u : 0u;
    });
    const auto before = machine();
    const std::string path = files_.write_file("fw.txt", text);
    Image expected;
    const bool srec_reads_it = srec_cat_image(path, files_.path(), expected);
    if (made_valid) {
      ASSERT_TRUE(srec_reads_it) << label << " srec_cat refused a valid text";
    }
    const int code = run_tool({"/f", path});
    const auto after = machine();
    if (code != 0) {
      EXPECT_FALSE(made_valid) << label << " refused a valid text with " << code << "\n" << tool_output;
      EXPECT_EQ(code, 10) << label << tool_output;
      EXPECT_EQ(after->counters.bsl_entries, 0u) << label;
      EXPECT_EQ(after->history_count, 0u) << label;
      EXPECT_TRUE(std::equal(after->memory, after->memory + sim::kMemorySize, before->memory)) << label;
      return;
    }
    ASSERT_TRUE(srec_reads_it) << label << " flashed a text srec_cat refuses";
    EXPECT_TRUE(made_valid) << label << " flashed a spoiled text";
    EXPECT_EQ(after->mode, sim::kModeApplication) << label;
    std::uint32_t segments = 0;
    for (const auto& [address, value] : expected) {
      ASSERT_LT(address, sim::kMemorySize) << label;
      EXPECT_EQ(after->memory[address], value) << label << " at " << address;
      EXPECT_TRUE(sim::machine_byte_written(*after, address)) << label << " at " << address;
      segments |= information_segments_touched(address, 1u);
    }
    // Everything else of the erased memory stays erased: main flash, and each information
    // segment the text writes.
    for (std::uint32_t address = 0; address < sim::kMemorySize; ++address) {
      const bool erased = address >= sim::kMainStart || (information_segments_touched(address, 1u) & segments) != 0u;
      if (!erased || expected.count(address) != 0) continue;
      ASSERT_EQ(after->memory[address], 0xFFu) << label << " wrote " << address << " the text does not give";
    }
  }

  test::TempDir files_;
};

// Many texts for breadth; under the sanitizers, where each run costs several times as much, the
// first of them.
#if defined(ULPMC_SANITIZED_BUILD)
constexpr int kRandomValidTexts = 40;
#else
constexpr int kRandomValidTexts = 120;
#endif

TEST_F(ExactlyTheFile, RandomValidTextsFlashAsSrecCatReadsThem) {
  TextMaker maker(20261216u);
  for (int i = 0; i < kRandomValidTexts; ++i) {
    const std::string text = maker.valid();
    flash_and_compare(text, true, "valid text " + std::to_string(i));
    if (HasFatalFailure() || HasFailure()) {
      ADD_FAILURE() << "text:\n" << text;
      return;
    }
  }
}

TEST_F(ExactlyTheFile, SpoiledTextsAreRefusedBeforeAnythingIsTouched) {
  TextMaker maker(77u);
  for (int i = 0; i < 40; ++i) {
    const std::string text = maker.invalid();
    flash_and_compare(text, false, "spoiled text " + std::to_string(i));
    if (HasFailure()) {
      ADD_FAILURE() << "text:\n" << text;
      return;
    }
  }
}

// The texts the first users tried, each against srec_cat as well.
TEST_F(ExactlyTheFile, TextsUsersTried) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
    std::uint8_t vendor = 0;
  } cases[] = {
      {"WordAfterQ", "@8000\n01 02 03 04\n@FFFE\n00 80\n@9000\n11 22\nq end\n", false},
      {"TabBetweenPairs", "@8000\n01\t02 03 04\n@FFFE\n00 80\nq\n", true},
      {"EndOfFileByteInData", "@8000\n01 02\x1A 03 04\n@FFFE\n00 80\nq\n", false},
      {"EndOfFileByteThenTab", "@8000\n01 02 03 04\n@FFFE\n00 80\n\x1A\t\r\n", true},
      {"CarriageReturnsOnly", "@8000\r01 02\r@fffe\r00 80\rq\r", true},
      {"LeadingZeros", "@8000\n01 02\n@0000FFFE\n00 80\nq\n", true},
      // Address lines with no bytes after them: refused where the EC has no flash, whichever
      // bootloader; elsewhere they write nothing, and no bootloader is sent an empty block.
      {"EmptySectionBelowInformationMemory", "@8000\n01 02\n@0200\n@FFFE\n00 80\nq\n", false, 2},
      {"EmptySectionBeforeTheEndMarker", "@8000\n01 02\n@FFFE\n00 80\n@0200\nq\n", false, 1},
      {"EmptySectionAtTheEnd", "@8000\r\n01 02\r\n@FFFE\r\n00 80\r\n@1A80", false, 0},
      {"EmptySectionInTheDeviceDescriptor", "@8000\n01 02\n@1A80\n@FFFE\n00 80\nq\n", false, 0},
      {"EmptySectionInSegmentA", "@8000\n01 02\n@1990\n@FFFE\n00 80\nq\n", true, 0},
      {"EmptySectionBelowAnEarlierBlock", "@8000\n01 02\n@9000\n03\n@8100\n@FFFE\n00 80\nq\n", true, 1},
      {"EmptySectionsInMainFlash", "@8000\n01 02\n@9000\n@FFFE\n00 80\n@C000\nq\n", true, 2},
  };
  for (const auto& c : cases) flash_and_compare(c.text, c.valid, c.name, c.vendor);
}

// The sample with extra sections before its end marker.
std::string sample_with(const std::string& sections) {
  const std::string sample = bsltest::read_text_file(std::string(SAMPLES_DIR) + "/ulpmc_fw_2_5.txt");
  return sample.substr(0, sample.rfind('q')) + sections + "q\n";
}
std::string without_information_d(const std::string& text) {
  const std::size_t at = text.find("@1800");
  return text.substr(0, at) + text.substr(text.find('@', at + 1));
}

// A second update that writes information memory differently: every segment it writes is erased
// first, and the ones it leaves alone keep the application's data.
TEST_F(ExactlyTheFile, SecondUpdatesRewriteTheInformationSegmentsTheyWrite) {
  const std::string sample = sample_with("");
  const struct {
    const char* name;
    std::string first;
    std::string second;
  } cases[] = {
      {"InfoD", sample,
       [&] {
         std::string s = sample;
         const std::size_t at = s.find('\n', s.find("@1800")) + 1;
         return s.substr(0, at) + "5A A5" + s.substr(at + 5);
       }()},
      {"InfoC", sample_with("@1880\n11 22 33 44\n"), sample_with("@1880\n55 66 77 88\n")},
      {"InfoB", sample_with("@1900\n11 22 33 44\n"), sample_with("@1900\n55 66 77 88\n")},
      {"InfoDNotAtItsStart", sample_with("@0001850\n0F\n"), sample_with("@1850\nF0\n")},
      {"SectionAt18000LeavesInfoD", sample, without_information_d(sample_with("@18000\n01 02\n"))},
  };
  for (const auto& c : cases) {
    create_machine(sim::kBoardTessel8);
    const std::string first = files_.write_file("first.txt", c.first);
    const std::string second = files_.write_file("second.txt", c.second);
    for (const std::string& path : {first, second, first}) {
      ASSERT_EQ(run_tool({"/f", path}), 0) << c.name << " " << path << "\n" << tool_output;
      const std::string& text = path == first ? c.first : c.second;
      const auto m = machine();
      EXPECT_EQ(bsltest::image_mismatches(*m, bsltest::image_of(text)), "") << c.name << " " << path;
      EXPECT_EQ(m->mode, sim::kModeApplication) << c.name;
      EXPECT_EQ(m->counters.bsl_entries, 1u) << c.name << ": one try";
      change_machine([](sim::Machine& machine) { machine.counters = {}; });
    }
    if (std::string(c.name) == "SectionAt18000LeavesInfoD") {
      // The second text writes no information D: the first's data there are kept, not erased.
      const Image first_image = bsltest::image_of(c.first);
      const auto m = machine();
      for (std::uint32_t address = 0x1800; address < 0x1880; ++address) {
        if (first_image.count(address) != 0) {
          EXPECT_EQ(m->memory[address], first_image.at(address)) << address;
        }
      }
    }
  }
}

}  // namespace
