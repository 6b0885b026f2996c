// Folder handles, their owner and DACL over stat, chown and chmod, and the process token (see
// win32_standin.h, "Folder handles and their security").
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <mutex>
#include <set>
#include <string>

#include "win32/standin_paths.h"
#include "win32/standin_security.h"

namespace {

// Gives folders and the process token Windows-style handles on top of POSIX calls. open_folder and
// OpenProcessToken put a heap record into one mutex-guarded set, and later calls look a handle up
// there before using it, so an unknown value gets an error and is not dereferenced. The access
// asked for at open stays in the record, and the security calls test it before they read or change
// anything. close_handle takes the record out of the set and frees it.
struct StandinHandle {
  bool token;  // the process token, else a folder
  int fd;      // the folder's O_PATH descriptor
  DWORD access;
};

std::mutex handles_mutex;
// Built on first use, so it is ready even for a call made during static initialisation. Callers
// hold handles_mutex.
std::set<HANDLE>& handles() {
  static std::set<HANDLE> open_handles;
  return open_handles;
}

// The set owns the record from here on; close_handle deletes it.
HANDLE keep(StandinHandle* handle) {
  const std::lock_guard<std::mutex> lock(handles_mutex);
  handles().insert(handle);
  return handle;
}

// The lock covers the lookup alone, so a handle must not be closed while another thread still uses
// the record returned here.
StandinHandle* find(HANDLE handle) {
  const std::lock_guard<std::mutex> lock(handles_mutex);
  return handles().count(handle) != 0 ? static_cast<StandinHandle*>(handle) : nullptr;
}

// Null for the token as well as for an unknown handle, so folder calls refuse both alike.
StandinHandle* folder_of(HANDLE handle) {
  StandinHandle* found = find(handle);
  return found != nullptr && !found->token ? found : nullptr;
}

struct PrivilegeName {
  const wchar_t* name;
  DWORD value;
};
const PrivilegeName kPrivileges[] = {{L"SeTakeOwnershipPrivilege", 9u}, {L"SeRestorePrivilege", 18u}};

}  // namespace

namespace standin {

// False means the handle is not in the set, and closed is left untouched; CloseHandle then goes on
// to treat it as an EC device. Erasing under the lock gives the record to just one of two racing
// closes.
bool close_handle(HANDLE handle, BOOL& closed) {
  StandinHandle* found = nullptr;
  {
    const std::lock_guard<std::mutex> lock(handles_mutex);
    if (handles().erase(handle) == 0) return false;
    found = static_cast<StandinHandle*>(handle);
  }
  // The token has no descriptor to close. The record is freed even when close fails.
  closed = found->token || ::close(found->fd) == 0 ? TRUE : FALSE;
  delete found;
  return true;
}

HANDLE open_folder(LPCWSTR path, DWORD desired_access) {
  std::string host_path;
  if (!host_path_of(path, host_path)) return INVALID_HANDLE_VALUE;
  // With O_NOFOLLOW, O_PATH opens a symbolic link itself, which lets GetFileInformationByHandle
  // report it as a reparse point. Nothing here insists on a folder.
  const int fd = ::open(host_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(error_of_errno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Only its owner, or root, may change a folder's owner and mode.
  struct stat info = {};
  // For example, user 1000 asking for WRITE_DAC on root's folder is refused, while READ_CONTROL
  // alone skips the ownership test.
  if ((desired_access & (WRITE_DAC | WRITE_OWNER)) != 0 &&
      (::fstat(fd, &info) != 0 || (::geteuid() != 0 && info.st_uid != ::geteuid()))) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return keep(new StandinHandle{false, fd, desired_access});
}

}  // namespace standin

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  const StandinHandle* folder = folder_of(file);
  struct stat info = {};
  if (folder == nullptr || information == nullptr || ::fstat(folder->fd, &info) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *information = BY_HANDLE_FILE_INFORMATION{};
  if (S_ISLNK(info.st_mode)) {
    information->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
  } else if (S_ISDIR(info.st_mode)) {
    information->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    information->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  information->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
  // The inode number is split in two halves: 0x100000002 gives high 1 and low 2.
  information->nFileIndexHigh = static_cast<DWORD>(static_cast<std::uint64_t>(info.st_ino) >> 32);
  information->nFileIndexLow = static_cast<DWORD>(info.st_ino);
  information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
  return TRUE;
}

// Errors come back as the return value, not through SetLastError. The owner and DACL handed out
// point into the descriptor, so the caller must keep it as long as it uses them.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  (void)what;
  (void)group;
  (void)sacl;
  const StandinHandle* folder = folder_of(handle);
  if (folder == nullptr || type != SE_FILE_OBJECT || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  if ((folder->access & READ_CONTROL) == 0) return ERROR_ACCESS_DENIED;
  struct stat info = {};
  if (::fstat(folder->fd, &info) != 0) return error_of_errno(errno);
  *descriptor = standin::descriptor_of(info.st_uid, info.st_mode & 0777);
  if (*descriptor == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  BOOL present = FALSE;
  if (owner != nullptr) GetSecurityDescriptorOwner(*descriptor, owner, nullptr);
  if (dacl != nullptr) GetSecurityDescriptorDacl(*descriptor, &present, dacl, nullptr);
  return ERROR_SUCCESS;
}

// Rights, owner and DACL are all checked before the first change, so a refused argument leaves the
// folder as it was.
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl,
                      PACL sacl) {
  (void)group;
  (void)sacl;
  const StandinHandle* folder = folder_of(handle);
  if (folder == nullptr || type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  const bool set_owner = (what & OWNER_SECURITY_INFORMATION) != 0;
  const bool set_dacl = (what & DACL_SECURITY_INFORMATION) != 0;
  if ((set_owner && (folder->access & WRITE_OWNER) == 0) || (set_dacl && (folder->access & WRITE_DAC) == 0)) {
    return ERROR_ACCESS_DENIED;
  }
  if (set_owner && !standin::owner_is_own(owner)) return ERROR_INVALID_OWNER;
  mode_t mode = 0;
  if (set_dacl && !standin::mode_of_dacl(dacl, mode)) return ERROR_INVALID_PARAMETER;
  // The descriptor of the folder itself, which chown and chmod need (a link is no folder here).
  const int fd = ::openat(folder->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Opening "." relative to the held descriptor reaches the same folder even if its path was
  // renamed since. Anything that is not a folder gives ENOTDIR.
  if (fd < 0) return errno == ENOTDIR ? ERROR_ACCESS_DENIED : error_of_errno(errno);
  DWORD error = ERROR_SUCCESS;
  // The group stays as it is (-1). A failed chown skips the chmod, but a failed chmod does not
  // undo the chown.
  if (set_owner && ::fchown(fd, ::geteuid(), static_cast<gid_t>(-1)) != 0) error = error_of_errno(errno);
  if (error == ERROR_SUCCESS && set_dacl && ::fchmod(fd, mode) != 0) error = error_of_errno(errno);
  ::close(fd);
  return error;
}

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }  // Windows' pseudo handle, (HANDLE)-1

BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token) {
  if (process != GetCurrentProcess() || token == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = keep(new StandinHandle{true, -1, desired_access});
  return TRUE;
}

// Can be called twice: first with no buffer, to learn the size from return_length, then with one
// that is large enough.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information, DWORD length,
                         LPDWORD return_length) {
  const StandinHandle* found = find(token);
  if (found == nullptr || !found->token || information_class != TokenUser) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The SID follows the structure: 8 bytes of head and five sub-authorities of 4 bytes, 28 in all.
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER)) + 8u + 4u * 5u;
  if (return_length != nullptr) *return_length = needed;
  if (information == nullptr || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* sid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
  standin::write_account_sid(::geteuid(), sid, length - static_cast<DWORD>(sizeof(TOKEN_USER)));
  TOKEN_USER* user = static_cast<TOKEN_USER*>(information);
  // Points into the caller's own buffer, so it is valid only as long as that buffer and is not
  // freed separately.
  user->User.Sid = sid;
  user->User.Attributes = 0;
  return TRUE;
}

// Only the local system (a null name) is answered, and names must match exactly, case included.
BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, LUID* luid) {
  if (system_name != nullptr || name == nullptr || luid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const PrivilegeName& known : kPrivileges) {
    if (std::wcscmp(known.name, name) == 0) {
      *luid = LUID{known.value, 0};
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Privileges exist in name only: nothing is enabled, so nothing changed state.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                           TOKEN_PRIVILEGES* previous_state, LPDWORD return_length) {
  (void)disable_all;
  (void)new_state;
  const StandinHandle* found = find(token);
  if (found == nullptr || !found->token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (previous_state != nullptr && buffer_length >= sizeof(DWORD)) previous_state->PrivilegeCount = 0;
  if (return_length != nullptr) *return_length = sizeof(DWORD);
  // Callers look at the last error even after TRUE, since Windows reports privileges it could not
  // assign there; a stale value would read as a failure.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
