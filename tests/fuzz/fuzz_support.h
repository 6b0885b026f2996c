// Shared by the fuzz targets: a quiet logger and a check that stops the run on a broken invariant.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "common/logging.h"

// The parsers log every failure; at fuzzing speed that would be millions of lines to the console
// and the log file, so every level of the system's logger is switched off. Going through the
// global pointer also links in the library's storage, which lives beside it.
inline void silence_logging() {
  el::Configurations configuration;
  configuration.setToDefault();
  configuration.setGlobally(el::ConfigurationType::Enabled, "false");
  configuration.setGlobally(el::ConfigurationType::ToFile, "false");
  configuration.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::reconfigureLogger(logger, configuration);
}

// abort() is a crash to libFuzzer: it saves the input and the run fails.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
