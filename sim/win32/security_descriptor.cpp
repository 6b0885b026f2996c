// Security descriptors in Windows' layout: SIDs, ACLs with allow and deny entries, the one form
// of descriptor text the system writes, and the mapping between a DACL and a Linux mode.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "win32/standin_security.h"

namespace {

// The 8-byte SID header and up to five sub-authorities, 28 bytes: the length of the account SID,
// the longest one written here.
constexpr std::size_t kMaxSid = 8 + 4 * 5;
constexpr std::size_t kMaxAces = 8;
constexpr DWORD kFullAccess = 0x001F01FFu;  // FILE_ALL_ACCESS
constexpr DWORD kReadRights = 0x00120089u;  // list, read attributes and EAs, READ_CONTROL, SYNCHRONIZE
constexpr DWORD kWriteRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericExecute = 0x20000000u;

// The descriptor behind a PSECURITY_DESCRIPTOR: an owner and a DACL, each in Windows' layout.
struct Descriptor {
  // Both pointers lead into the arrays below, so a Descriptor must not be copied bytewise; one
  // free releases all of it.
  PSID owner;
  PACL dacl;
  alignas(DWORD) BYTE owner_sid[kMaxSid];
  // Sized for the worst case: eight entries of 8 bytes (header and mask) plus a SID of 28, after
  // the ACL header.
  alignas(DWORD) BYTE acl[sizeof(ACL) + kMaxAces * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + kMaxSid)];
};

DWORD sid_length(const SID* sid) { return 8u + 4u * sid->SubAuthorityCount; }

// `out` must be DWORD-aligned and hold 8 bytes plus 4 for each sub-authority: {32, 544} fills 16.
void write_sid(BYTE* out, BYTE authority, std::initializer_list<DWORD> subs) {
  SID* sid = reinterpret_cast<SID*>(out);
  sid->Revision = 1;
  sid->SubAuthorityCount = static_cast<BYTE>(subs.size());
  std::memset(&sid->IdentifierAuthority, 0, sizeof sid->IdentifierAuthority);
  sid->IdentifierAuthority.Value[5] = authority;
  DWORD* sub = reinterpret_cast<DWORD*>(out + 8);
  for (const DWORD value : subs) *sub++ = value;
}

// The SIDs of the names the descriptor text uses, and Everyone (WD) for the other bits.
bool named_sid(const wchar_t* name, BYTE* out) {
  // Just two characters are compared, so `name` may point into the middle of a descriptor text;
  // the caller checks what follows them.
  if (std::wcsncmp(name, L"BA", 2) == 0) {
    write_sid(out, 5, {32, 544});
  } else if (std::wcsncmp(name, L"SY", 2) == 0) {
    write_sid(out, 5, {18});
  } else if (std::wcsncmp(name, L"BU", 2) == 0) {
    write_sid(out, 5, {32, 545});
  } else if (std::wcsncmp(name, L"WD", 2) == 0) {
    write_sid(out, 1, {0});
  } else {
    return false;
  }
  return true;
}

bool sid_is(PSID sid, const wchar_t* name) {
  alignas(DWORD) BYTE known[kMaxSid];
  return sid != nullptr && named_sid(name, known) && EqualSid(sid, known);
}

void init_acl(Descriptor& d) {
  d.dacl = reinterpret_cast<PACL>(d.acl);
  d.dacl->AclRevision = ACL_REVISION;
  d.dacl->Sbz1 = 0;
  // AclSize counts the bytes in use, not the capacity: add_ace appends at this offset and moves it
  // on.
  d.dacl->AclSize = sizeof(ACL);
  d.dacl->AceCount = 0;
  d.dacl->Sbz2 = 0;
}

bool add_ace(Descriptor& d, BYTE type, BYTE flags, DWORD mask, const SID* sid) {
  const DWORD size = static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + sid_length(sid);
  // A full ACL is refused before anything is written. A BA entry takes 8 + 16 = 24 bytes, so the
  // first one moves AclSize from 8 to 32.
  if (d.dacl->AceCount >= kMaxAces || d.dacl->AclSize + size > sizeof d.acl) return false;
  ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(d.acl + d.dacl->AclSize);
  ace->Header.AceType = type;
  ace->Header.AceFlags = flags;
  ace->Header.AceSize = static_cast<WORD>(size);
  ace->Mask = mask;
  // SidStart is just the SID's first DWORD; the copy runs on into the bytes behind it, which
  // `size` has counted.
  std::memcpy(&ace->SidStart, sid, sid_length(sid));
  d.dacl->AclSize = static_cast<WORD>(d.dacl->AclSize + size);
  ++d.dacl->AceCount;
  return true;
}

// The rights a class of permission bits (rwx, 0-7) gives on a folder.
DWORD rights_of_bits(mode_t bits) {
  // Full access also holds DELETE, WRITE_DAC and WRITE_OWNER, which the three masks below do not
  // add up to. Bits 5 give 0x00120089 | FILE_TRAVERSE = 0x001200A9.
  if (bits == 7) return kFullAccess;
  DWORD mask = 0;
  if ((bits & 4) != 0) mask |= kReadRights;
  if ((bits & 2) != 0) mask |= kWriteRights;
  if ((bits & 1) != 0) mask |= FILE_TRAVERSE;
  return mask;
}

// One right out of a group is enough to set its bit, so a narrow mask can widen. What
// rights_of_bits makes comes back unchanged: 0x001200A9 gives 4 and 1, because READ_CONTROL and
// SYNCHRONIZE are in none of the groups.
mode_t bits_of_rights(DWORD mask) {
  mode_t bits = 0;
  if ((mask & (GENERIC_ALL | kGenericRead | FILE_LIST_DIRECTORY)) != 0) bits |= 4;
  if ((mask & (GENERIC_ALL | GENERIC_WRITE | kWriteRights | DELETE | WRITE_DAC | WRITE_OWNER)) != 0) bits |= 2;
  if ((mask & (GENERIC_ALL | kGenericExecute | FILE_TRAVERSE)) != 0) bits |= 1;
  return bits;
}

Descriptor* new_descriptor() {
  // Must come from the malloc family, as LocalFree ends it with free. The zeroed owner stays null
  // until the caller sets it.
  Descriptor* d = static_cast<Descriptor*>(std::calloc(1, sizeof(Descriptor)));
  if (d != nullptr) init_acl(*d);
  return d;
}

// One entry of the descriptor text: "(A;OICI;<FA or 0x mask>;;;<name>)"; `text` moves past it.
bool parse_ace(const wchar_t*& text, Descriptor& d) {
  if (std::wcsncmp(text, L"(A;OICI;", 8) != 0) return false;
  text += 8;
  DWORD mask = 0;
  if (std::wcsncmp(text, L"FA", 2) == 0) {
    mask = kFullAccess;
    text += 2;
  } else if (std::wcsncmp(text, L"0x", 2) == 0) {
    wchar_t* end = nullptr;
    // Reading stops at the first character that is no hex digit, normally the ';' before the empty
    // fields; `end` not having moved means there were no digits.
    mask = static_cast<DWORD>(std::wcstoul(text + 2, &end, 16));
    if (end == text + 2) return false;
    text = end;
  } else {
    return false;
  }
  alignas(DWORD) BYTE sid[kMaxSid];
  // The order of the tests keeps the reads inside the text: text[5] is looked at once ";;;" and a
  // two-letter name have matched. In ";;;BU)" it is the closing bracket, hence the step of 6.
  if (std::wcsncmp(text, L";;;", 3) != 0 || !named_sid(text + 3, sid) || text[5] != L')') return false;
  text += 6;
  return add_ace(d, ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, mask,
                 reinterpret_cast<SID*>(sid));
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, std::uint32_t* size) {
  if (text == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Descriptor* d = new_descriptor();
  if (d == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const wchar_t* at = text;
  // The fixed start is seven characters, as in "O:BAD:P". named_sid would also take BU and WD, so
  // the owner is narrowed to BA or SY afterwards. With no entries behind it the text is still
  // valid and gives an empty DACL.
  bool valid = std::wcsncmp(at, L"O:", 2) == 0 && named_sid(at + 2, d->owner_sid) &&
               (sid_is(d->owner_sid, L"BA") || sid_is(d->owner_sid, L"SY")) && std::wcsncmp(at + 4, L"D:P", 3) == 0;
  d->owner = d->owner_sid;
  at += 7;
  while (valid && *at != L'\0') valid = parse_ace(at, *d);
  if (!valid) {
    std::free(d);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *descriptor = d;
  // The size of the whole fixed block, however few entries the ACL holds.
  if (size != nullptr) *size = static_cast<std::uint32_t>(sizeof(Descriptor));
  return TRUE;
}

// The owner handed out lies inside the descriptor and ends with it; the caller must not free it
// separately. The same goes for the DACL below.
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
  if (descriptor == nullptr || owner == nullptr) return FALSE;
  *owner = static_cast<Descriptor*>(descriptor)->owner;
  if (defaulted != nullptr) *defaulted = FALSE;
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted) {
  if (descriptor == nullptr || present == nullptr || dacl == nullptr) return FALSE;
  *dacl = static_cast<Descriptor*>(descriptor)->dacl;
  *present = TRUE;
  if (defaulted != nullptr) *defaulted = FALSE;
  return TRUE;
}

void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (acl == nullptr || ace == nullptr || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  // Entries differ in length with their SIDs, so the walk adds up each AceSize: behind a 24-byte
  // first entry, index 1 lies at offset 8 + 24 = 32.
  for (DWORD i = 0; i < index; ++i) at += reinterpret_cast<ACE_HEADER*>(at)->AceSize;
  *ace = at;
  return TRUE;
}

BOOL EqualSid(PSID first, PSID second) {
  const SID* a = static_cast<const SID*>(first);
  const SID* b = static_cast<const SID*>(second);
  if (a == nullptr || b == nullptr) return FALSE;
  // Lengths are compared first, so memcmp never runs past the shorter SID.
  return sid_length(a) == sid_length(b) && std::memcmp(a, b, sid_length(a)) == 0 ? TRUE : FALSE;
}

BOOL IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  switch (type) {
    case WinBuiltinAdministratorsSid:
      return sid_is(sid, L"BA") ? TRUE : FALSE;
    case WinLocalSystemSid:
      return sid_is(sid, L"SY") ? TRUE : FALSE;
  }
  return FALSE;
}

namespace standin {

DWORD write_account_sid(uid_t uid, BYTE* out, DWORD room) {
  if (room < 8u + 4u * 5u) return 0;
  write_sid(out, 5, {21, 0, 0, 0, static_cast<DWORD>(uid)});
  return sid_length(reinterpret_cast<const SID*>(out));
}

// Mode 0750 gives the owner full access and BU 0x001200A9, with no WD entry. The owner's entry is
// added even when its bits are 0. Three entries at most always fit, so add_ace's result is not
// checked.
PSECURITY_DESCRIPTOR descriptor_of(uid_t uid, mode_t mode) {
  Descriptor* d = new_descriptor();
  if (d == nullptr) return nullptr;
  write_account_sid(uid, d->owner_sid, sizeof d->owner_sid);
  d->owner = d->owner_sid;
  const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  add_ace(*d, ACCESS_ALLOWED_ACE_TYPE, inherit, rights_of_bits((mode >> 6) & 7), reinterpret_cast<SID*>(d->owner_sid));
  alignas(DWORD) BYTE other[kMaxSid];
  if (((mode >> 3) & 7) != 0 && named_sid(L"BU", other)) {
    add_ace(*d, ACCESS_ALLOWED_ACE_TYPE, inherit, rights_of_bits((mode >> 3) & 7), reinterpret_cast<SID*>(other));
  }
  if ((mode & 7) != 0 && named_sid(L"WD", other)) {
    add_ace(*d, ACCESS_ALLOWED_ACE_TYPE, inherit, rights_of_bits(mode & 7), reinterpret_cast<SID*>(other));
  }
  return d;
}

bool owner_is_own(PSID owner) {
  // Administrators and SYSTEM count as the own account, whatever user id the process runs under.
  if (sid_is(owner, L"BA") || sid_is(owner, L"SY")) return true;
  alignas(DWORD) BYTE own[kMaxSid];
  write_account_sid(::geteuid(), own, sizeof own);
  return owner != nullptr && EqualSid(owner, own);
}

bool mode_of_dacl(PACL dacl, mode_t& mode) {
  mode = 0;
  if (dacl == nullptr) {
    mode = 0777;  // no DACL: everyone may do anything
    return true;
  }
  // An ACL without entries leaves mode 0, the opposite of the null DACL above.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // Bits are only ever added up, so a deny entry cannot be expressed and ends the mapping;
    // `mode` may then be half filled and is not to be used.
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const mode_t bits = bits_of_rights(ace->Mask);
    PSID trustee = const_cast<DWORD*>(&ace->SidStart);
    // A trustee that is not the own account sets the group's and the others' bits alike: full
    // access for the owner and 0x001200A9 for BU give 0700 | 0055 = 0755.
    mode |= owner_is_own(trustee) ? bits << 6 : (bits << 3) | bits;
  }
  return true;
}

}  // namespace standin
