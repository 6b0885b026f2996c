// The one place that decides which world the system runs on: the real Win32 API on Windows,
// our own stand-in for the same calls on Linux (backed by the simulated machine).
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <io.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <stdio.h>
#include <stdlib.h>
#else
#include "win32/win32_standin.h"
#endif
