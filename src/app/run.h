// One invocation of the tool, from logging set-up to the exit code.
#pragma once

#include "app/options.h"

int run_ulpmcflash(const RunOptions& options);
