#include "app/logging.h"

#include <cstdlib>

#include "platform/platform.h"

INITIALIZE_EASYLOGGINGPP

// Taken below the library's storage in this same file, so it is safe during static initialisation.
el::Logger* logger = el::Loggers::getLogger("default");

namespace {
const char kLogConfigFileName[] = "log.conf";
}

void setup_logging() {
  // Relative on purpose: the configuration belongs to the directory the tool is started from.
  wchar_t wide_name[MAX_PATH] = {};
  std::mbstowcs(wide_name, kLogConfigFileName, MAX_PATH - 1);
  if (PathFileExistsW(wide_name)) {
    el::Configurations configuration(kLogConfigFileName, true);
    el::Loggers::reconfigureLogger("default", configuration);
    return;
  }
  logger->info("Log configuration file %v does not exists. Using default configuration.", kLogConfigFileName);
}
