#include "common/logging.h"

#include <cstdio>
#include <string>

#include "common/file_open.h"

INITIALIZE_EASYLOGGINGPP

// Taken below the library's storage in this same file, so it is safe during static initialisation.
el::Logger* logger = el::Loggers::getLogger("default");

namespace {

const char kLogConfigFileName[] = "log.conf";
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The whole text of the open file; false when reading failed.
bool read_text(std::FILE* file, std::string& text) {
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return std::ferror(file) == 0;
}

}  // namespace

void setup_logging() {
  // Relative on purpose: the configuration belongs to the directory the tool is started from.
  // Only a file on a disk counts: a named pipe or a device there would stall the run.
  std::FILE* file = open_regular_file(kLogConfigFileName);
  if (file == nullptr) {
    logger->info("Log configuration file %v does not exists. Using default configuration.", kLogConfigFileName);
    return;
  }
  std::string text;
  const bool read = read_text(file, text);
  std::fclose(file);
  if (!read) {
    logger->warn("Log configuration file %v could not be read. Using default configuration.", kLogConfigFileName);
    return;
  }
  // Windows editors start a UTF-8 file with a byte-order mark, which the library would take as
  // part of the first line. CR LF line ends it reads as they are.
  if (text.compare(0, sizeof kUtf8ByteOrderMark - 1, kUtf8ByteOrderMark) == 0) {
    text.erase(0, sizeof kUtf8ByteOrderMark - 1);
  }
  el::Configurations configuration;
  configuration.parseFromText(text);
  configuration.setRemainingToDefault();
  el::Loggers::reconfigureLogger("default", configuration);
}
