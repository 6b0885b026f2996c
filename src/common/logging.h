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

// Applies log.conf from the current directory, else the one beside the program: a relative log
// file name is taken from the folder of the log.conf used, and the file's folder is made. Without
// either, the library's defaults (console and myeasylog.log in the current directory), but no
// file when the current directory is the Windows folder or inside it.
void setup_logging();

// The library's default configuration, with its log file myeasylog.log (the build sets no default
// file, so that no file is opened before the configuration is known).
void default_configuration(el::Configurations& configuration);

// The default configuration with the settings of a log.conf text over it: a key a level's
// section names holds for that level, whether or not GLOBAL names it too.
void configuration_over_defaults(const std::string& text, el::Configurations& configuration);
