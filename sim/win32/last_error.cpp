/*
 * Each thread holds its own last error, starting at ERROR_SUCCESS.
 */
#include "win32/win32_standin.h"

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD error_code) { last_error = error_code; }
