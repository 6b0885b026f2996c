#include "app/console_text.h"

#include <cstdio>
#include <cstring>

#include "app/licence_notices.h"

void print_usage() {
  std::printf("Usage:\n");
  std::printf(" [/f <filename>] [/l] [/c]\n");
  std::printf("\n");
  std::printf("Options:\n");
  std::printf(" /f\t\t\tTo update the firmware.\n");
  std::printf(" <filename>\t\tInput firmware file (.txt).\n");
  std::printf(" /l\t\t\tShow open source licenses.\n");
  std::printf(" /c\t\t\tCheck that the firmware can be flashed; flash nothing.\n");
}

// The notices of everything linked into ulpmcflash.exe (app/LICENSES.txt), the logging
// library's first; one write per line.
void print_licence_notice() {
  const char* line = kLicenceNotices;
  while (*line != '\0') {
    const char* const end = std::strchr(line, '\n');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) + 1 : std::strlen(line);
    std::fwrite(line, 1, length, stdout);
    line += length;
  }
}
