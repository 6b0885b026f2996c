// Entry point of the Windows build: the arguments as typed, from the wide command line, in
// UTF-8 for the rest of the tool. (The narrow command line has already lost every character
// outside the ANSI code page.)
#include "common/logging.h"
#include "app/options.h"
#include "app/utf8_console.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "ulpmc_messages.h"

namespace {

// Windows' command line holds at most 32767 UTF-16 units; each gives at most 3 UTF-8 bytes,
// and each argument but the first needs at least one unit of the line and a separator.
constexpr int kMaxLineUnits = 32767;
constexpr int kMaxArguments = kMaxLineUnits / 2 + 1;
char utf8_text[3 * kMaxLineUnits + kMaxArguments];
char* utf8_argv[kMaxArguments + 1];

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 0 || argc > kMaxArguments) {
    logger->error(kMsgCommandLineNotUnderstood, argc);
    return kResultFileNotLoaded;  // the arguments, the file name among them, cannot be taken
  }
  int used = 0;
  for (int i = 0; i < argc; ++i) {
    const int room = static_cast<int>(sizeof utf8_text) - used;
    // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD: such a name then fails to
    // open and is reported like any other.
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8_text + used, room, nullptr, nullptr);
    if (length <= 0) {
      logger->error(kMsgArgumentNotConverted, i, GetLastError());
      return kResultFileNotLoaded;
    }
    utf8_argv[i] = utf8_text + used;
    used += length;
  }
  utf8_argv[argc] = nullptr;
  return run_with_utf8_console(read_options(argc, utf8_argv));
}
