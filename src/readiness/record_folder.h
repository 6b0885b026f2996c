// The folder of the record of disabled devices belongs to the administrators: an elevated run
// creates, renames and removes files in it, so nobody else may be able to change what is there.
#pragma once

#include "common/logging.h"
#include "common/platform.h"

// Whether a folder with this owner and DACL is closed to everyone but the administrators: the
// owner is Administrators, SYSTEM or `own_account` (the account this process runs as), and no
// entry lets anyone else write, delete, or change the owner or the entries. A missing DACL lets
// everyone do anything; an entry of a kind other than allow or deny counts as open.
bool closed_to_others(PSID owner, PACL dacl, PSID own_account);

// The attributes of what stands at `path` itself as its folder lists it (FindFirstFileW, which
// also gives a link's reparse tag): a link or junction shows FILE_ATTRIBUTE_REPARSE_POINT there
// also where a handle opened on it does not say so (wine shows a directory). A file link under
// wine shows as a file. INVALID_FILE_ATTRIBUTES (last error set) when nothing is there or it
// cannot be listed.
DWORD listed_attributes(const wchar_t* path);

enum class FolderUse {
  kReady,    // the folder is there and closed to others; `handle` holds it
  kAbsent,   // the folder is not there (and was not to be made)
  kRefused,  // it cannot be used (logged)
};

// Opens the folder `path` (`shown` in messages, UTF-8), first making it with a protected DACL
// (Administrators and SYSTEM full control, Users read, inherited by what is made inside) when
// `make` and it is not there. A folder that is a link or no folder is refused; one open to
// others is taken over (owner Administrators, the same protected DACL; a WARNING) or, when that
// fails, refused. A link is told both on the handle and by the folder's listing of the path (see
// listed_attributes). Refusals are logged at `level` (ERROR, or WARNING for anything else; a
// warning once per run, record_warnings.h). The handle keeps the folder from being renamed or
// removed until close_record_folder, so the path checked after it was opened stays this folder.
FolderUse open_record_folder(const wchar_t* path, const char* shown, bool make, el::Level level, HANDLE& handle);
void close_record_folder(HANDLE handle);
