#include "common/logging.h"

#include <climits>
#include <cstdio>
#include <string>

#include "common/file_open.h"
#include "common/platform.h"
#include "ulpmc_messages.h"

INITIALIZE_EASYLOGGINGPP

// Taken below the library's storage in this same file, so it is safe during static initialisation.
el::Logger* logger = el::Loggers::getLogger("default");

namespace {

const char kLogConfigFileName[] = "log.conf";
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
const char kUtf16LeByteOrderMark[] = "\xFF\xFE";

// The UTF-16 LE text after its byte-order mark (what Notepad saves as "Unicode") as UTF-8, by the
// platform's conversion: an unpaired surrogate becomes U+FFFD, as a text editor shows it; an odd
// last byte is dropped.
std::string utf16le_to_utf8(const std::string& text) {
  std::wstring wide;
  for (std::size_t i = 2u; i + 1u < text.size(); i += 2u) {
    wide += static_cast<wchar_t>(static_cast<unsigned char>(text[i]) | (static_cast<unsigned char>(text[i + 1u]) << 8));
  }
  // Each unit gives at most three bytes of UTF-8.
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX / 3)) return std::string();
  const int units = static_cast<int>(wide.size());
  std::string utf8(wide.size() * 3u, '\0');
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(length > 0 ? static_cast<std::size_t>(length) : 0u);
  return utf8;
}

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
    logger->info(kMsgLogConfigMissing, kLogConfigFileName);
    return;
  }
  std::string text;
  const bool read = read_text(file, text);
  std::fclose(file);
  if (!read) {
    logger->warn(kMsgLogConfigUnreadable, kLogConfigFileName);
    return;
  }
  // Windows editors start a UTF-8 file with a byte-order mark, which the library would take as
  // part of the first line, and Notepad's "Unicode" is UTF-16 LE, which it cannot read at all.
  // CR LF line ends it reads as they are.
  if (text.compare(0, sizeof kUtf8ByteOrderMark - 1, kUtf8ByteOrderMark) == 0) {
    text.erase(0, sizeof kUtf8ByteOrderMark - 1);
  } else if (text.compare(0, sizeof kUtf16LeByteOrderMark - 1, kUtf16LeByteOrderMark) == 0) {
    text = utf16le_to_utf8(text);
  }
  el::Configurations configuration;
  configuration_over_defaults(text, configuration);
  el::Loggers::reconfigureLogger("default", configuration);
  // Marks where this run begins in a log file that earlier runs wrote to, as the line above does
  // without a log.conf.
  logger->info(kMsgLogConfigFound, kLogConfigFileName);
}

void configuration_over_defaults(const std::string& text, el::Configurations& configuration) {
  // The text is applied over a complete set of the library's defaults. Filling the gaps after
  // parsing instead (setRemainingToDefault) sets each key GLOBAL left out for every level, which
  // would undo what a level's own section says about that key.
  el::Configurations defaults;
  defaults.setToDefault();
  configuration.parseFromText(text, &defaults);
}
