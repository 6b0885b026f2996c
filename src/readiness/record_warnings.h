// What a run says about the record of disabled devices and its folder: a run reads the record
// several times (to put devices back, before it disables, after it enables), and each warning
// about it is given once per run all the same. An ERROR (the record a flash needs cannot be
// written) is always given, since it explains why the flash stops.
#pragma once

#include "common/logging.h"

// True the first time in this run that the warning of this format is asked for. Each message
// about the record has its own format, so the format stands for the kind of trouble.
bool first_record_warning(const char* format);

// A new run: every warning about the record may be given once more.
void forget_record_warnings();

// Logs at ERROR, or as a WARNING when none of this format was given in this run yet.
template <typename... Args>
void log_about_record(el::Level level, const char* format, const Args&... args) {
  if (level == el::Level::Error || first_record_warning(format)) log_at(level, format, args...);
}
