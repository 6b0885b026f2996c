// The logger every message of the tool goes through, and its set-up from log.conf.
#pragma once

#include <easylogging++.h>

#include <string>

// Process-wide pointer to the logger named "default", taken during static initialisation.
extern el::Logger* logger;

// Logs at ERROR or, for any other level, WARNING: for a failure whose weight the caller decides.
template <typename... Args>
void log_at(el::Level level, const char* format, const Args&... args) {
  if (level == el::Level::Error) {
    logger->error(format, args...);
  } else {
    logger->warn(format, args...);
  }
}

// Applies log.conf from the current directory when it exists; the library's defaults otherwise.
void setup_logging();

// The library's default configuration with the settings of a log.conf text over it: a key a level's
// section names holds for that level, whether or not GLOBAL names it too.
void configuration_over_defaults(const std::string& text, el::Configurations& configuration);
