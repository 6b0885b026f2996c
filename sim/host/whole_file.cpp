#include "host/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

bool make_parent_directories(const std::string& path, std::string& error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "cannot create directory " + parent + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

// No fsync: the machine's state file is replaced at the close of every EC exchange (one makes a
// 32 KB flash about 4 s slower), and a simulated machine need not outlive a crash of its host; the
// rename alone keeps readers whole.
bool write_whole_file(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
  // The process id keeps two processes that replace the same file apart.
  const std::string temporary = path + ".tmp." + std::to_string(static_cast<long>(::getpid()));
  std::FILE* file = std::fopen(temporary.c_str(), "wbe");  // e: closed on exec
  if (file == nullptr) {
    error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + temporary;
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  return make_parent_directories(path, error) && write_whole_file(path, bytes.data(), bytes.size(), error);
}

}  // namespace sim
