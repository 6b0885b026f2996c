#include "readiness/record_folder.h"

#include <cstdint>

#include "readiness/record_warnings.h"
#include "ulpmc_messages.h"

namespace {

// Owner Administrators; Administrators and SYSTEM full control, Users read and list; protected,
// so that ProgramData's own entries (Users may create files and folders) do not flow in.
const wchar_t kFolderSecurity[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Every right that changes what the folder holds or who may change it.
constexpr DWORD kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                  FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                  GENERIC_ALL | MAXIMUM_ALLOWED;

// No FILE_SHARE_DELETE: while the handle is open nobody can rename or remove the folder, and
// opening fails while someone else holds it with that right.
constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The folder itself, not what a link points to.
constexpr DWORD kFolderFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool trusted(PSID sid, PSID own_account) {
  return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         (own_account != nullptr && EqualSid(sid, own_account));
}

// The account of this process's token, in `buffer`; null when it cannot be found.
PSID own_account_of(std::uint64_t (&buffer)[32]) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD length = 0;
  const BOOL found = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
  CloseHandle(token);
  return found ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid : nullptr;
}

// Whether the folder behind `handle` is closed to others; false with `error` when it cannot be
// told.
bool folder_is_closed(HANDLE handle, bool& closed, DWORD& error) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return false;
  std::uint64_t account[32];
  closed = closed_to_others(owner, dacl, own_account_of(account));
  LocalFree(descriptor);
  return true;
}

// Enables (or, with `previous` from an earlier call, gives back) the rights an administrator has
// to take over and set the security of any folder, whatever its DACL says.
void enable_takeover_privileges(HANDLE token, TOKEN_PRIVILEGES* previous, DWORD previous_size) {
  struct {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[2];
  } wanted = {2, {}};
  if (!LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &wanted.privileges[0].Luid) ||
      !LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &wanted.privileges[1].Luid)) {
    return;
  }
  wanted.privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  wanted.privileges[1].Attributes = SE_PRIVILEGE_ENABLED;
  DWORD length = 0;
  // Not holding them is no failure here: setting the owner then fails and says so.
  AdjustTokenPrivileges(token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted), previous_size, previous, &length);
}

// Gives the folder the administrators' owner and protected DACL; ERROR_SUCCESS or the error.
DWORD take_over(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
    return GetLastError();
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  DWORD error = ERROR_SUCCESS;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    error = GetLastError();
    LocalFree(descriptor);
    return error;
  }
  HANDLE token = nullptr;
  const bool adjusted = OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) != FALSE;
  struct {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[2];
  } previous = {0, {}};
  if (adjusted) enable_takeover_privileges(token, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous), sizeof previous);

  // The first handle, still open, keeps this name on the same folder.
  const HANDLE writable = CreateFileW(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER, kShareMode, nullptr, OPEN_EXISTING,
                                      kFolderFlags, nullptr);
  if (writable == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    error =
        SetSecurityInfo(writable, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        owner, nullptr, dacl, nullptr);
    CloseHandle(writable);
  }
  if (adjusted) {
    if (previous.count != 0) {
      AdjustTokenPrivileges(token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous), 0, nullptr, nullptr);
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return error;
}

// Makes the folder closed to others from the start; false (error set) unless it is there now.
bool make_folder(const wchar_t* path, DWORD& error) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
    error = GetLastError();
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(path, &attributes) != FALSE;
  error = made ? ERROR_SUCCESS : GetLastError();
  LocalFree(descriptor);
  return made || error == ERROR_ALREADY_EXISTS;
}

}  // namespace

DWORD listed_attributes(const wchar_t* path) {
  WIN32_FIND_DATAW entry = {};
  const HANDLE search = FindFirstFileW(path, &entry);
  if (search == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(search);
  return entry.dwFileAttributes;
}

bool closed_to_others(PSID owner, PACL dacl, PSID own_account) {
  if (owner == nullptr || !trusted(owner, own_account) || dacl == nullptr) return false;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    // A deny entry only takes rights away.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kChangingRights) != 0 && !trusted(&allowed->SidStart, own_account)) return false;
  }
  return true;
}

FolderUse open_record_folder(const wchar_t* path, const char* shown, bool make, el::Level level, HANDLE& handle) {
  handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  if (make && !make_folder(path, error)) {
    log_about_record(level, kMsgFolderNotMade, shown, error);
    return FolderUse::kRefused;
  }
  handle = CreateFileW(path, READ_CONTROL, kShareMode, nullptr, OPEN_EXISTING, kFolderFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    if (!make && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return FolderUse::kAbsent;
    log_about_record(level, kMsgFolderUnchecked, shown, error);
    return FolderUse::kRefused;
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  bool closed = false;
  // The path as the folder lists it, too: wine's handle on a link shows a plain directory.
  const DWORD listed = listed_attributes(path);
  if (listed == INVALID_FILE_ATTRIBUTES || !GetFileInformationByHandle(handle, &information)) {
    error = GetLastError();
  } else if (((information.dwFileAttributes | listed) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link would send the record (and its removal) somewhere else.
    log_about_record(level, kMsgFolderIsLink, shown);
    close_record_folder(handle);
    return FolderUse::kRefused;
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    log_about_record(level, kMsgFolderNotFolder, shown);
    close_record_folder(handle);
    return FolderUse::kRefused;
  } else if (folder_is_closed(handle, closed, error) && closed) {
    return FolderUse::kReady;
  }
  if (error != ERROR_SUCCESS) {
    log_about_record(level, kMsgFolderUnchecked, shown, error);
    close_record_folder(handle);
    return FolderUse::kRefused;
  }

  // Someone else could change what is in it: it becomes the administrators' alone, or is not used.
  error = take_over(path);
  if (error == ERROR_SUCCESS && folder_is_closed(handle, closed, error) && closed) {
    log_about_record(el::Level::Warning, kMsgFolderTakenOver, shown);
    return FolderUse::kReady;
  }
  if (error == ERROR_SUCCESS) {
    log_about_record(level, kMsgFolderStillOpen, shown);
  } else {
    log_about_record(level, kMsgFolderNotTakenOver, shown, error);
  }
  close_record_folder(handle);
  return FolderUse::kRefused;
}

void close_record_folder(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}
