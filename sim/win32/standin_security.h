// Inside the stand-in only: security descriptors in Windows' layout, and how they stand for a
// Linux owner and mode (see win32_standin.h, "Folder handles and their security").
#pragma once

#include <sys/types.h>

#include "win32/win32_standin.h"

namespace standin {

// The account a Linux user id stands for, S-1-5-21-0-0-0-<uid>, written to `out`; its length,
// or 0 when `room` is too small.
DWORD write_account_sid(uid_t uid, BYTE* out, DWORD room);

// A descriptor of owner `uid` and the DACL `mode` stands for; freed with LocalFree.
PSECURITY_DESCRIPTOR descriptor_of(uid_t uid, mode_t mode);

// The permission bits (0777) a DACL stands for; false when an owner or entry names nobody the
// stand-in can make the owner of (the owner must be Administrators, SYSTEM or the own account).
bool mode_of_dacl(PACL dacl, mode_t& mode);
bool owner_is_own(PSID owner);

// A handle the stand-in made for a folder or the process token: CloseHandle ends it here. True
// when `handle` was one (and `closed` says how it went).
bool close_handle(HANDLE handle, BOOL& closed);
// A folder handle opened with CreateFileW and FILE_FLAG_BACKUP_SEMANTICS.
HANDLE open_folder(LPCWSTR path, DWORD desired_access);

}  // namespace standin
