#include "common/logging.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/file_open.h"

INITIALIZE_EASYLOGGINGPP

// Taken below the library's storage in this same file, so it is safe during static initialisation.
el::Logger* logger = el::Loggers::getLogger("default");

namespace {

const char kLogConfigFileName[] = "log.conf";
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
const char kUtf16LeByteOrderMark[] = "\xFF\xFE";

// Appends one code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80u) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800u) {
    out += static_cast<char>(0xC0u | (code_point >> 6));
    out += static_cast<char>(0x80u | (code_point & 0x3Fu));
  } else if (code_point < 0x10000u) {
    out += static_cast<char>(0xE0u | (code_point >> 12));
    out += static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
    out += static_cast<char>(0x80u | (code_point & 0x3Fu));
  } else {
    out += static_cast<char>(0xF0u | (code_point >> 18));
    out += static_cast<char>(0x80u | ((code_point >> 12) & 0x3Fu));
    out += static_cast<char>(0x80u | ((code_point >> 6) & 0x3Fu));
    out += static_cast<char>(0x80u | (code_point & 0x3Fu));
  }
}

// The UTF-16 LE text after its byte-order mark (what Notepad saves as "Unicode") as UTF-8. An
// unpaired surrogate becomes U+FFFD and an odd last byte is dropped, as a text editor shows them.
std::string utf16le_to_utf8(const std::string& text) {
  std::string out;
  const auto unit_at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]) |
                                      (static_cast<unsigned char>(text[i + 1u]) << 8));
  };
  for (std::size_t i = 2u; i + 1u < text.size(); i += 2u) {
    std::uint32_t unit = unit_at(i);
    if (unit >= 0xD800u && unit <= 0xDBFFu && i + 3u < text.size() && unit_at(i + 2u) >= 0xDC00u &&
        unit_at(i + 2u) <= 0xDFFFu) {
      unit = 0x10000u + ((unit - 0xD800u) << 10) + (unit_at(i + 2u) - 0xDC00u);
      i += 2u;
    } else if (unit >= 0xD800u && unit <= 0xDFFFu) {
      unit = 0xFFFDu;
    }
    append_utf8(out, unit);
  }
  return out;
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
  logger->info("Log configuration file %v found. Using its configuration.", kLogConfigFileName);
}

void configuration_over_defaults(const std::string& text, el::Configurations& configuration) {
  // The text is applied over a complete set of the library's defaults. Filling the gaps after
  // parsing instead (setRemainingToDefault) sets each key GLOBAL left out for every level, which
  // would undo what a level's own section says about that key.
  el::Configurations defaults;
  defaults.setToDefault();
  configuration.parseFromText(text, &defaults);
}
