// Benchmarks measure the work, not the console: switch the logger off for them.
#pragma once

#include "common/logging.h"

inline void quiet_logging() {
  el::Configurations quiet;
  quiet.setToDefault();
  quiet.set(el::Level::Global, el::ConfigurationType::Enabled, "false");
  el::Loggers::reconfigureLogger("default", quiet);
}
