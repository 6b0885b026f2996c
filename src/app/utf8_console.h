// The console around one run of the tool.
#pragma once

#include "app/options.h"

// Runs the tool (its texts in UTF-8) with the console's output code page set to UTF-8, so that
// file names in the log show as written; the code page found is restored before returning.
int run_with_utf8_console(const RunOptions& options);
