// Damaged and hostile driver files: the walk to the version resource must report a failure and
// never read outside the file (the suite also runs under AddressSanitizer, and every image here
// lives in a buffer of exactly its size).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/pe_version_writer.h"
#include "host/sim_state.h"
#include "host/whole_file.h"
#include "common/platform.h"
#include "support/sim_machine.h"

namespace {

using PeLookup = sim::VersionFileStatus;  // what the walk of an image says

// Reads little-endian through at(), so a wrong offset in the tests throws instead of reading or
// writing beside the image.
uint32_t get16(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8);
}
uint32_t get32(const std::vector<uint8_t>& b, std::size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }
void set16(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  set16(b, at, v & 0xFFFF);
  set16(b, at + 2, v >> 16);
}

// Where the parts of a written image are, found by following its own headers.
struct Layout {
  std::size_t coff;        // COFF file header
  std::size_t opt;         // optional header
  std::size_t count;       // NumberOfRvaAndSizes
  std::size_t resource;    // resource data directory entry (RVA, size)
  std::size_t section;     // the .rsrc section header
  std::size_t tree;        // file offset of the resource directory
  std::size_t name_dir;    // directory below RT_VERSION
  std::size_t lang_dir;    // directory below the name
  std::size_t data_entry;  // IMAGE_RESOURCE_DATA_ENTRY
  std::size_t block;       // file offset of VS_VERSIONINFO
  std::size_t block_size;
};

// Expects an intact image whose first section is .rsrc. Tests take the layout before they damage
// anything, because each offset here depends on fields that a corruption may overwrite.
Layout layout_of(const std::vector<uint8_t>& image) {
  Layout l{};
  l.coff = get32(image, 0x3C) + 4;
  l.opt = l.coff + 20;
  const bool plus = get16(image, l.opt) == 0x20B;
  // PE32+ has wider fields, so its directory count sits at 108 instead of 92 and the entries
  // follow 4 bytes later. Entries take 8 bytes each and the resource entry is the third, hence the
  // 16.
  l.count = l.opt + (plus ? 108 : 92);
  l.resource = l.opt + (plus ? 112 : 96) + 16;
  l.section = l.opt + get16(image, l.coff + 16);
  // Turns an address into a file offset: the section's raw data pointer plus the distance of the
  // address from the section start. With a section at 0x1000 stored at 0x200, address 0x1058 would
  // lie at 0x258.
  l.tree = get32(image, l.section + 20) + (get32(image, l.resource) - get32(image, l.section + 12));
  // A directory has a 16-byte header, so its first entry has its id at 16 and its offset at 20.
  // The top bit marks a subdirectory and is masked off; the remaining offset counts from the root
  // of the tree, not from the current directory.
  l.name_dir = l.tree + (get32(image, l.tree + 20) & 0x7FFFFFFF);
  l.lang_dir = l.tree + (get32(image, l.name_dir + 20) & 0x7FFFFFFF);
  l.data_entry = l.tree + get32(image, l.lang_dir + 20);
  // Unlike the offsets inside the tree, the data entry holds an address in the loaded image, so it
  // needs the section mapping again.
  l.block = get32(image, l.section + 20) + (get32(image, l.data_entry) - get32(image, l.section + 12));
  l.block_size = get32(image, l.data_entry + 4);
  return l;
}

// Runs the walk for every test here and checks its promise on the way: a block reported as found
// lies inside the image, and so does the root value found within it. The outputs are handed on
// after a failure too.
PeLookup lookup(const std::vector<uint8_t>& image, std::size_t* offset = nullptr, std::size_t* length = nullptr) {
  // A heap copy of exactly the image's size, so any read past its end is caught.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() == 0 ? 1 : image.size()]);
  if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
  std::size_t o = 0;
  std::size_t n = 0;
  // An empty image is passed as a null pointer with size 0, which the walk has to accept and
  // report as a failure.
  const PeLookup result = sim::find_version_resource(image.empty() ? nullptr : exact.get(), image.size(), o, n);
  if (result == PeLookup::kOk) {
    EXPECT_LE(o, image.size());
    // Comparing with the remaining size avoids the sum o + n, which could wrap around for a
    // damaged length and look small.
    EXPECT_LE(n, image.size() - o);
    std::size_t value_offset = 0;
    std::size_t value_length = 0;
    if (sim::find_root_value(exact.get() + o, n, value_offset, value_length)) {
      EXPECT_LE(value_offset + value_length, n);
    }
  }
  if (offset != nullptr) *offset = o;
  if (length != nullptr) *length = n;
  return result;
}

std::vector<uint8_t> good_image(bool pe32_plus = true) {
  sim::PeImageSpec image_spec;
  image_spec.pe32_plus = pe32_plus;
  image_spec.product = {{1, 0, 0, 0}};
  return sim::build_pe_image(image_spec);
}

// Ties the offsets of layout_of() to the code under test. If they drifted apart, the corruptions
// below would hit other fields than their names say.
TEST(PeHostileTest, LayoutHelperMatchesTheWalk) {
  for (bool plus : {true, false}) {
    const std::vector<uint8_t> image = good_image(plus);
    const Layout l = layout_of(image);
    std::size_t offset = 0;
    std::size_t length = 0;
    ASSERT_EQ(lookup(image, &offset, &length), PeLookup::kOk);
    EXPECT_EQ(offset, l.block);
    EXPECT_EQ(length, l.block_size);
  }
}

TEST(PeHostileTest, EveryTruncationFailsUntilTheVersionDataIsComplete) {
  for (bool plus : {true, false}) {
    const std::vector<uint8_t> image = good_image(plus);
    const Layout l = layout_of(image);
    // The first size at which the walk must succeed. What follows the block is only padding for
    // it, so a file cut there still counts as complete, while one byte less is a failure.
    const std::size_t data_end = l.block + l.block_size;
    for (std::size_t size = 0; size <= image.size(); ++size) {
      const std::vector<uint8_t> prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
      const PeLookup result = lookup(prefix);
      if (size >= data_end) {
        EXPECT_EQ(result, PeLookup::kOk) << "size " << size;
      } else {
        EXPECT_NE(result, PeLookup::kOk) << "size " << size;
      }
    }
  }
}

// One edit and the status it must lead to. The lambdas capture nothing, so they convert to a plain
// function pointer.
struct Corruption {
  const char* name;
  void (*apply)(std::vector<uint8_t>& image, const Layout& l);
  PeLookup expected;
};
void PrintTo(const Corruption& c, std::ostream* out) { *out << c.name; }

// Absent parts and broken parts have different results: kNo... for something missing, kBadFormat
// for a broken structure, kBadVersionBlock for a damaged block at the end. Two cases expect kOk.
// Some values need care: id 0x80000010 is 16 with the name bit set, so it is not the version type;
// offset 0x80000000 is a subdirectory at offset 0, the root itself; a block length of 20 ends
// inside the key, which needs 38 bytes with header and terminator.
const Corruption kCorruptions[] = {
    {"NoMzSignature", [](std::vector<uint8_t>& b, const Layout&) { b[1] = 'X'; }, PeLookup::kBadFormat},
    {"PeOffsetFarOutside", [](std::vector<uint8_t>& b, const Layout&) { set32(b, 0x3C, 0xFFFFFFF0u); },
     PeLookup::kBadFormat},
    {"PeOffsetAtTheLastBytes",
     [](std::vector<uint8_t>& b, const Layout&) { set32(b, 0x3C, static_cast<uint32_t>(b.size() - 2)); },
     PeLookup::kBadFormat},
    {"NoPeSignature", [](std::vector<uint8_t>& b, const Layout& l) { b[l.coff - 2] = 'X'; }, PeLookup::kBadFormat},
    {"SectionCountBeyondTheFile", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.coff + 2, 0xFFFF); },
     PeLookup::kBadFormat},
    {"NoSections", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.coff + 2, 0); }, PeLookup::kBadFormat},
    {"OptionalHeaderBeyondTheFile", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.coff + 16, 0xFFFF); },
     PeLookup::kBadFormat},
    {"OptionalHeaderCutBeforeDirectoryCount",
     [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.coff + 16, 90); }, PeLookup::kBadFormat},
    {"OptionalHeaderCutBeforeResourceEntry",
     [](std::vector<uint8_t>& b, const Layout& l) {
       // Ends the optional header halfway through the resource entry, at 132 bytes for PE32+ and
       // 116 for PE32. The directory count is still inside, so the result is a missing resource
       // section and not a bad format.
       set16(b, l.coff + 16, static_cast<uint32_t>(l.resource - l.opt + 4));
     },
     PeLookup::kNoResourceSection},
    {"UnknownOptionalMagic", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.opt, 0x30B); },
     PeLookup::kBadFormat},
    {"TwoDataDirectories", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.count, 2); },
     PeLookup::kNoResourceSection},
    {"ResourceRvaZero", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.resource, 0); },
     PeLookup::kNoResourceSection},
    {"ResourceSizeZero", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.resource + 4, 0); },
     PeLookup::kNoResourceSection},
    {"ResourceRvaOutsideEverySection",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.resource, 0x7FFFFFF0u); }, PeLookup::kBadFormat},
    {"ResourceDirectoryTooSmall", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.resource + 4, 8); },
     PeLookup::kBadFormat},
    {"ResourceDirectoryCutBeforeTheData",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.resource + 4, 0x40); }, PeLookup::kBadFormat},
    {"SectionRawDataOutsideTheFile",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.section + 20, 0xFFFFFF00u); }, PeLookup::kBadFormat},
    {"SectionAtTheTopOfTheAddressSpace",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.section + 12, 0xFFFFF000u); }, PeLookup::kBadFormat},
    {"SectionVirtualSizeCutsTheData", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.section + 8, 0x60); },
     PeLookup::kBadFormat},
    {"HugeRawSizeIsBoundedByTheFile",
     [](std::vector<uint8_t>& b, const Layout& l) {
       // A virtual size of 0 does not mean an empty section here. The raw size then sets the
       // limit, and its huge value must be cut down to what the file holds for the walk to
       // succeed.
       set32(b, l.section + 8, 0);
       set32(b, l.section + 16, 0xFFFFFFFFu);
     },
     PeLookup::kOk},
    {"RootEntryCountBeyondTheTree", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.tree + 14, 0xFFFF); },
     PeLookup::kBadFormat},
    {"RootWithoutEntries", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.tree + 14, 0); },
     PeLookup::kNoVersionType},
    {"OtherResourceTypeOnly", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.tree + 16, 10); },
     PeLookup::kNoVersionType},
    {"VersionTypeGivenByName", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.tree + 16, 0x80000010u); },
     PeLookup::kNoVersionType},
    {"VersionTypeIsNoDirectory",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.tree + 20, get32(b, l.tree + 20) & 0x7FFFFFFF); },
     PeLookup::kBadFormat},
    {"VersionTypeDirectoryOutsideTheTree",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.tree + 20, 0xFFFFFFF0u); }, PeLookup::kBadFormat},
    {"VersionTypePointsBackToTheRoot",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.tree + 20, 0x80000000u); }, PeLookup::kBadFormat},
    {"NameDirectoryEmpty", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.name_dir + 14, 0); },
     PeLookup::kNoVersionName},
    {"NameIsNoDirectory",
     [](std::vector<uint8_t>& b, const Layout& l) {
       // Without the top bit the entry claims to be data, but at this level only a directory is
       // acceptable.
       set32(b, l.name_dir + 20, get32(b, l.name_dir + 20) & 0x7FFFFFFF);
     },
     PeLookup::kBadFormat},
    {"OtherNameIsTakenWhenOneIsMissing", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.name_dir + 16, 7); },
     PeLookup::kOk},
    {"LanguageDirectoryEmpty", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.lang_dir + 14, 0); },
     PeLookup::kNoVersionLanguage},
    {"LanguageIsADirectory",
     [](std::vector<uint8_t>& b, const Layout& l) {
       // The reverse of the case above: the language level must end in data, so a subdirectory
       // here is an error and not one more level to follow.
       set32(b, l.lang_dir + 20, get32(b, l.lang_dir + 20) | 0x80000000u);
     },
     PeLookup::kBadFormat},
    {"DataEntryOutsideTheTree",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.lang_dir + 20, 0x7FFFFFF0u); }, PeLookup::kBadFormat},
    {"DataEntryBeyondTheDeclaredTree",
     [](std::vector<uint8_t>& b, const Layout& l) {
       // The declared tree ends after 8 of the data entry's 16 bytes. The entry is still inside
       // the file, so this shows that the declared size is checked as well as the file size.
       set32(b, l.resource + 4, static_cast<uint32_t>(l.data_entry - l.tree + 8));
     },
     PeLookup::kBadFormat},
    {"DataRvaOutsideEverySection",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.data_entry, 0xFFFFFFF0u); }, PeLookup::kBadFormat},
    {"DataSizeHuge", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.data_entry + 4, 0xFFFFFFFFu); },
     PeLookup::kBadFormat},
    {"DataSizeBeyondTheSection",
     [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.data_entry + 4, static_cast<uint32_t>(b.size())); },
     PeLookup::kBadFormat},
    {"DataSizeSmallerThanTheBlock", [](std::vector<uint8_t>& b, const Layout& l) { set32(b, l.data_entry + 4, 4); },
     PeLookup::kBadVersionBlock},
    {"BlockLongerThanTheResource",
     [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.block, static_cast<uint32_t>(l.block_size + 4)); },
     PeLookup::kBadVersionBlock},
    {"BlockShorterThanItsHeader", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.block, 4); },
     PeLookup::kBadVersionBlock},
    {"BlockCutInsideItsKey", [](std::vector<uint8_t>& b, const Layout& l) { set16(b, l.block, 20); },
     PeLookup::kBadVersionBlock},
    {"BlockWithAnotherKey", [](std::vector<uint8_t>& b, const Layout& l) { b[l.block + 6] = 'X'; },
     PeLookup::kBadVersionBlock},
};

class PeCorruptionTest : public ::testing::TestWithParam<Corruption> {};

TEST_P(PeCorruptionTest, IsReportedWithoutReadingOutside) {
  for (bool plus : {true, false}) {
    std::vector<uint8_t> image = good_image(plus);
    // The layout is computed from the intact image before apply() runs, as it is an argument of
    // that call. Each format gets its own image, because the field offsets differ between them.
    GetParam().apply(image, layout_of(image));
    EXPECT_EQ(lookup(image), GetParam().expected) << (plus ? "PE32+" : "PE32");
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, PeCorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& p) { return std::string(p.param.name); });

// Random damage to the headers, the tree and the block: whatever comes out, nothing is read
// outside the image and a found block lies inside it.
TEST(PeHostileTest, RandomDamageNeverLeavesTheImage) {
  // The fixed seed and the standard's exact definition of this generator make all rounds
  // repeatable, so a failing round comes back on the next run.
  std::mt19937 random(20240611u);
  const std::vector<uint8_t> pristine = good_image(true);
  const Layout l = layout_of(pristine);
  // Edits stay before the end of the version block, since changes in the padding after it would
  // test nothing.
  const std::size_t interesting = l.block + l.block_size;
  int found = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> image = pristine;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // Leaves room for a four-byte write that still ends inside the block.
      const std::size_t at = random() % (interesting - 4);
      switch (random() % 3) {
        case 0:
          image[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          // Values within 64 of the 32-bit limit, which wrap around as soon as a careless bounds
          // check adds something to them.
          set32(image, at, 0xFFFFFFFFu - (random() % 64));
          break;
        default:
          // Values below 0x800 are plausible as offsets, so the walk often follows them into the
          // wrong part of the file instead of stopping at once.
          set32(image, at, random() % 0x800);
          break;
      }
    }
    // About a quarter of the rounds also cut the file, possibly down to nothing, so damaged
    // offsets meet a shorter image.
    if (random() % 4 == 0) image.resize(random() % image.size());
    if (lookup(image) == PeLookup::kOk) ++found;
  }
  // Many edits hit bytes the walk never looks at; the rest fail cleanly.
  EXPECT_GT(found, 0);
  EXPECT_LT(found, 4000);
}

TEST(PeHostileTest, RootValueMustLieInsideTheBlock) {
  std::vector<uint8_t> image = good_image(true);
  const Layout l = layout_of(image);
  // Copies the block out of the image, so the function is tested on it alone, with offsets counted
  // from the block's start.
  std::vector<uint8_t> block(image.begin() + static_cast<std::ptrdiff_t>(l.block),
                             image.begin() + static_cast<std::ptrdiff_t>(l.block + l.block_size));
  std::size_t at = 0;
  std::size_t length = 0;
  ASSERT_TRUE(sim::find_root_value(block.data(), block.size(), at, length));
  EXPECT_EQ(at, 40u);
  EXPECT_EQ(length, 52u);

  std::vector<uint8_t> damaged = block;
  // The value would start at 40 and run on for the size of the whole block, ending 40 bytes past
  // it.
  set16(damaged, 2, static_cast<uint32_t>(block.size()));  // value as long as the whole block
  EXPECT_FALSE(sim::find_root_value(damaged.data(), damaged.size(), at, length));
  damaged = block;
  // The buffer still holds all of the value, from 40 to 92, but the block itself claims to end at
  // 44, and the smaller limit counts.
  set16(damaged, 0, 44);  // the block's own length ends inside the value
  EXPECT_FALSE(sim::find_root_value(damaged.data(), damaged.size(), at, length));
  damaged = block;
  // The key with its terminator needs 38 bytes, so 30 stop inside it; a size of 1 does not even
  // hold the length word. A null pointer must be refused whatever size comes with it.
  EXPECT_FALSE(sim::find_root_value(damaged.data(), 30, at, length));  // key without its end
  EXPECT_FALSE(sim::find_root_value(damaged.data(), 1, at, length));
  EXPECT_FALSE(sim::find_root_value(nullptr, 100, at, length));
}

// The same damage reaches the system only as a failed call with an error code.
class HostileDriverFileTest : public test::SimMachineTest {};

TEST_F(HostileDriverFileTest, DamagedFilesFailTheSizeCallWithAnErrorCode) {
  std::string path;
  ASSERT_TRUE(sim::map_windows_path(sim_dir(), sim::kDriverWindowsPath, path));
  const std::vector<uint8_t> pristine = good_image(true);
  const Layout l = layout_of(pristine);
  // The cuts fall at telling places: nothing at all, 0x3F bytes so that the PE offset at 0x3C
  // lacks its last byte, the middle of the section header, and one byte before the end of the
  // version block.
  std::vector<std::vector<uint8_t>> files = {
      {},
      std::vector<uint8_t>(pristine.begin(), pristine.begin() + 0x3F),
      std::vector<uint8_t>(pristine.begin(), pristine.begin() + static_cast<std::ptrdiff_t>(l.section + 10)),
      std::vector<uint8_t>(pristine.begin(),
                           pristine.begin() + static_cast<std::ptrdiff_t>(l.block + l.block_size - 1)),
  };
  for (const Corruption& c : kCorruptions) {
    // Cases in which the walk succeeds are left out, since the size call would succeed for them as
    // well.
    if (c.expected == PeLookup::kOk) continue;
    std::vector<uint8_t> image = pristine;
    // The layout of the intact image fits each copy, because only the copy is changed.
    c.apply(image, l);
    files.push_back(image);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string error;
    // Every file replaces the previous one at the same path, so the calls below see just the
    // current damage.
    ASSERT_TRUE(sim::write_file_atomically(path, files[i], error)) << error;
    // Cleared for each file; otherwise the code left by the previous one would satisfy the check
    // for a nonzero error.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA(sim::kDriverWindowsPath, nullptr), 0u) << "file " << i;
    EXPECT_NE(GetLastError(), 0u) << "file " << i;
    uint8_t buffer[2048];
    // The data call has to fail by itself too, as a caller may skip the size call or ignore its
    // result.
    EXPECT_FALSE(GetFileVersionInfoA(sim::kDriverWindowsPath, 0, sizeof buffer, buffer)) << "file " << i;
  }
}

}  // namespace
