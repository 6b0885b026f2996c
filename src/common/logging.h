// The logger every message of the tool goes through, and its set-up from log.conf.
#pragma once

#include <easylogging++.h>

// Process-wide pointer to the logger named "default", taken during static initialisation.
extern el::Logger* logger;

// Applies log.conf from the current directory when it exists; the library's defaults otherwise.
void setup_logging();
