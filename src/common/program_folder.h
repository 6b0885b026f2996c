// The folder that holds this program's file, where the files shipped with it lie beside it.
#pragma once

#include "common/platform.h"

// Room for the program's full path; a longer one counts as not known.
constexpr DWORD kMaxProgramPath = 1024;

// The program's full path in `path`, cut after the separator that ends its folder; the length of
// that folder (separator included), or 0 when it cannot be known (last error set).
DWORD program_folder(wchar_t (&path)[kMaxProgramPath]);
