// The text files ulpmc-sim reads: recorded logs, and the files `record` copies for the program.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/ulpmc_sim_commands.h"

namespace simcli {

namespace {

// Loads a whole regular file into a string, looking at its type and size before opening it; a
// refusal returns false with a short reason in error. A file of exactly 67,108,864 bytes still
// passes.
constexpr std::size_t kMaxTextSize = 64u * 1024u * 1024u;

}  // namespace

bool read_text_file(const std::string& path, std::string& text, std::string& error) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  // Links are followed, so a link to a regular file passes. A FIFO stops here, before an open that
  // could wait for a writer.
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxTextSize) {
    error = "larger than 64 MiB; give one run of the log";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open it";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

}  // namespace simcli
