// Whether a folder's owner and DACL close it to everyone but the administrators, on descriptors
// laid out as Windows lays them out (the owner SID, an ACL of allow and deny entries); and how a
// path's entry shows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "readiness/record_folder.h"

namespace {

// A SID's bytes: revision 1, the authority's last byte, the sub-authorities.
struct Sid {
  std::vector<std::uint8_t> bytes;
};

// Sub-authorities go in lowest byte first, so a SID is 8 + 4 * count bytes long. sid(5, {32, 544})
// gives 16 bytes: 01 02 00 00 00 00 00 05, then 20 00 00 00 for 32 and 20 02 00 00 for 544.
Sid sid(std::uint8_t authority, std::initializer_list<std::uint32_t> subs) {
  Sid s;
  // The second byte is the count from which a reader works out where the SID ends, so it has to
  // agree with the sub-authorities appended below.
  s.bytes = {1, static_cast<std::uint8_t>(subs.size()), 0, 0, 0, 0, 0, authority};
  for (const std::uint32_t sub : subs) {
    for (int shift = 0; shift < 32; shift += 8) s.bytes.push_back(static_cast<std::uint8_t>(sub >> shift));
  }
  return s;
}

const Sid kAdministrators = sid(5, {32, 544});
const Sid kSystem = sid(5, {18});
const Sid kUsers = sid(5, {32, 545});
const Sid kEveryone = sid(1, {0});
const Sid kCreatorOwner = sid(3, {0});
const Sid kTrustedInstaller = sid(5, {80, 956008885, 3418522649u, 1831038044, 1853292631, 2271478464u});
const Sid kOtherUser = sid(5, {21, 0, 0, 0, 12345});
// A function, since the user id is known only at run time. The same bytes serve as owner, as
// trustee and as the own account handed to closed_to_others, so the cases need no fixed user id.
Sid own_account() { return sid(5, {21, 0, 0, 0, static_cast<std::uint32_t>(::geteuid())}); }

constexpr std::uint8_t kAllow = 0;
constexpr std::uint8_t kDeny = 1;
constexpr std::uint8_t kAllowObject = 5;
constexpr std::uint8_t kOiCi = 0x3;
// An entry with this flag grants nothing on the folder itself; it is only passed on to what is
// made inside.
constexpr std::uint8_t kInheritOnly = 0x8;
constexpr std::uint32_t kFull = 0x001F01FF;
// Shares no bit with the masks in changing_rights(), which is why Users, or even Everyone, may
// hold it while the folder still counts as closed.
constexpr std::uint32_t kReadAndList = 0x001200A9;

struct Ace {
  std::uint8_t type;
  std::uint8_t flags;
  std::uint32_t mask;
  Sid trustee;
};

// An ACL's bytes: the header, then each entry (type, flags, size, mask, SID).
std::vector<std::uint32_t> acl_of(const std::vector<Ace>& aces) {
  // The 8 header bytes are reserved first and filled in after the loop, when the total size and
  // the entry count are known.
  std::vector<std::uint8_t> bytes(8, 0);
  for (const Ace& ace : aces) {
    // Type, flags and size take 4 bytes and the mask 4 more, then the SID follows: 24 bytes for
    // the administrators' entry, whose SID has 16. A reader steps to the next entry by this size.
    const std::size_t size = 8 + ace.trustee.bytes.size();
    bytes.push_back(ace.type);
    bytes.push_back(ace.flags);
    bytes.push_back(static_cast<std::uint8_t>(size));
    bytes.push_back(static_cast<std::uint8_t>(size >> 8));
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(ace.mask >> shift));
    bytes.insert(bytes.end(), ace.trustee.bytes.begin(), ace.trustee.bytes.end());
  }
  bytes[0] = 2;  // ACL_REVISION
  bytes[2] = static_cast<std::uint8_t>(bytes.size());
  bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
  // Only the low byte of the count is written, which holds for lists of up to 255 entries.
  bytes[4] = static_cast<std::uint8_t>(aces.size());
  // The bytes move into 32-bit words because an ACL has to be aligned to 4. administrators_dacl()
  // takes 8 + 20 + 24 + 24 = 76 bytes, so 19 words. With no entries the header alone remains, 2
  // words: a valid ACL that grants nothing.
  std::vector<std::uint32_t> aligned((bytes.size() + 3) / 4);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  return aligned;
}

// The DACL the tool gives its folder.
std::vector<Ace> administrators_dacl() {
  // Most cases start from this list and append one entry, so a different verdict can be put down
  // to that entry.
  return {
      {kAllow, kOiCi, kFull, kSystem}, {kAllow, kOiCi, kFull, kAdministrators}, {kAllow, kOiCi, kReadAndList, kUsers}};
}

struct Case {
  std::string name;
  Sid owner;
  // Passes a null pointer instead of an ACL, and aces is then not looked at. Windows treats no
  // DACL as access for everyone and an empty DACL as access for no one, so the two need separate
  // cases.
  bool no_dacl;
  std::vector<Ace> aces;
  bool closed;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// a failure then shows the case's name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ClosedToOthersTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClosedToOthersTest, Decides) {
  const Case& c = GetParam();
  // Owner and own account are copied into 32-bit words as well, since a SID holds 32-bit
  // sub-authorities.
  std::vector<std::uint32_t> owner((c.owner.bytes.size() + 3) / 4);
  std::memcpy(owner.data(), c.owner.bytes.data(), c.owner.bytes.size());
  std::vector<std::uint32_t> acl = acl_of(c.aces);
  std::vector<std::uint32_t> own((own_account().bytes.size() + 3) / 4);
  std::memcpy(own.data(), own_account().bytes.data(), own_account().bytes.size());
  EXPECT_EQ(closed_to_others(owner.data(), c.no_dacl ? nullptr : reinterpret_cast<PACL>(acl.data()), own.data()),
            c.closed);
}

// Takes the list by value, so the caller's list stays as it was. The extra entry goes last, which
// puts the deny entry of DenyingEveryoneEverything behind the allow entries.
std::vector<Ace> with(std::vector<Ace> aces, const Ace& extra) {
  aces.push_back(extra);
  return aces;
}

// Each right that changes what the folder holds or who may change it, given to Everyone.
std::vector<Case> changing_rights() {
  // One bit per row, so a right that closed_to_others overlooks fails under its own name, such as
  // EveryoneMayAddFile, and is not hidden by a neighbour.
  const std::pair<const char*, std::uint32_t> rights[] = {
      {"AddFile", 0x2},           {"AddSubfolder", 0x4},         {"WriteEa", 0x10},
      {"DeleteChild", 0x40},      {"WriteAttributes", 0x100},    {"Delete", 0x10000},
      {"WriteDac", 0x40000},      {"WriteOwner", 0x80000},       {"GenericWrite", 0x40000000},
      {"GenericAll", 0x10000000}, {"MaximumAllowed", 0x02000000}};
  std::vector<Case> cases;
  for (const auto& right : rights) {
    cases.push_back(Case{std::string("EveryoneMay") + right.first, kAdministrators, false,
                         with(administrators_dacl(), {kAllow, kOiCi, right.second, kEveryone}), false});
  }
  return cases;
}

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"AsTheToolMakesIt", kAdministrators, false, administrators_dacl(), true},
      {"OwnedBySystem", kSystem, false, administrators_dacl(), true},
      {"OwnedByTheOwnAccount", own_account(), false, with(administrators_dacl(), {kAllow, kOiCi, kFull, own_account()}),
       true},
      {"OwnedByAnotherUser", kOtherUser, false, administrators_dacl(), false},
      {"OwnedByUsers", kUsers, false, administrators_dacl(), false},
      {"OwnedByTrustedInstaller", kTrustedInstaller, false, administrators_dacl(), false},
      {"NoDaclLetsEveryoneIn", kAdministrators, true, {}, false},
      {"EmptyDaclLetsNobodyIn", kAdministrators, false, {}, true},
      {"UsersMayCreateFiles", kAdministrators, false, with(administrators_dacl(), {kAllow, 0x2, 0x116, kUsers}), false},
      {"AnotherUserHasFullControl", kAdministrators, false,
       with(administrators_dacl(), {kAllow, kOiCi, kFull, kOtherUser}), false},
      {"EveryoneMayRead", kAdministrators, false, with(administrators_dacl(), {kAllow, kOiCi, kReadAndList, kEveryone}),
       true},
      {"DenyingEveryoneEverything", kAdministrators, false,
       with(administrators_dacl(), {kDeny, kOiCi, kFull, kEveryone}), true},
      // What is made inside would belong to whoever makes it.
      {"CreatorOwnerForWhatIsMadeInside", kAdministrators, false,
       with(administrators_dacl(), {kAllow, kOiCi | kInheritOnly, kFull, kCreatorOwner}), false},
      {"AnotherUserForWhatIsMadeInside", kAdministrators, false,
       with(administrators_dacl(), {kAllow, kOiCi | kInheritOnly, 0x2, kOtherUser}), false},
      {"AnEntryOfAnotherKind", kAdministrators, false, with(administrators_dacl(), {kAllowObject, 0, 0x1, kSystem}),
       false},
      // A folder made in ProgramData takes its entries: Users may create files and folders.
      {"AsProgramDataPassesItOn",
       kAdministrators,
       false,
       {{kAllow, kOiCi, kFull, kSystem},
        {kAllow, kOiCi, kFull, kAdministrators},
        {kAllow, kOiCi | kInheritOnly, kFull, kCreatorOwner},
        {kAllow, kOiCi, kReadAndList, kUsers},
        {kAllow, 0x2, 0x116, kUsers}},
       false},
  };
  // The returned vector lives until the loop ends, and its cases are copied into the full list.
  for (Case& c : changing_rights()) all.push_back(c);
  // The same rights for the administrators close nothing.
  all.push_back({"AdministratorsMayDoAnything", kAdministrators, false,
                 with(administrators_dacl(), {kAllow, kOiCi, 0x10000000, kAdministrators}), true});
  return all;
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, ClosedToOthersTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// What stands at a path as its folder lists it: a link shows as a reparse point (the stand-in's
// FindFirstFileW gives a symbolic link's tag), whatever it points at; a folder and a file do not.
TEST(ListedAttributes, ALinkShowsAsAReparsePoint) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and dir
  // can be taken from it only afterwards.
  char pattern[] = "/tmp/ulpmc-listed-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string folder = dir + "/folder";
  const std::string file = dir + "/file";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  ASSERT_EQ(::symlink(folder.c_str(), (dir + "/folder-link").c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), (dir + "/file-link").c_str()), 0);
  // Its target is never created. The link must still be listed as a link, while the path "none"
  // itself must be reported as not found.
  ASSERT_EQ(::symlink((dir + "/none").c_str(), (dir + "/dangling").c_str()), 0);
  struct Listed {
    const char* name;
    DWORD attributes;
  };
  const Listed cases[] = {{"folder", FILE_ATTRIBUTE_DIRECTORY},
                          {"file", FILE_ATTRIBUTE_NORMAL},
                          {"folder-link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
                          {"file-link", FILE_ATTRIBUTE_REPARSE_POINT},
                          {"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
                          {"none", INVALID_FILE_ATTRIBUTES}};
  for (const Listed& c : cases) {
    const std::string path = dir + "/" + c.name;
    // Widening character by character is enough because these paths are plain ASCII.
    const std::wstring wide(path.begin(), path.end());
    EXPECT_EQ(listed_attributes(wide.c_str()), c.attributes) << c.name;
    // The same entry is read directly too, to check what listed_attributes does not return: the
    // link's tag, the name and the closing of the search.
    WIN32_FIND_DATAW entry = {};
    const HANDLE search = FindFirstFileW(wide.c_str(), &entry);
    if (c.attributes == INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(search, INVALID_HANDLE_VALUE);
      // The last error has to be read before another call can replace it.
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      continue;
    }
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << c.name;
    // dwReserved0 carries a tag only for a reparse point; for the plain folder and file it is
    // expected to be 0.
    const bool link = (c.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    EXPECT_EQ(entry.dwReserved0, link ? IO_REPARSE_TAG_SYMLINK : 0u) << c.name;
    // The entry holds just the last part of the path, without the folder.
    EXPECT_EQ(std::wstring(entry.cFileName), std::wstring(c.name, c.name + std::strlen(c.name)));
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search)) << "closed once";
  }
  // unlink removes a link and not its target. The directories go last because rmdir refuses one
  // that still has entries.
  for (const char* name : {"folder-link", "file-link", "dangling", "file"}) ::unlink((dir + "/" + name).c_str());
  ::rmdir(folder.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
