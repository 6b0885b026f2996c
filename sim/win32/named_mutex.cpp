// Named mutexes, machine-wide as the Global\ namespace makes them on Windows: one lock file per
// name in the simulated machine's directory, which a handle holds with flock while it owns the
// mutex. Every process of one machine sees the same mutex, and the kernel releases it when its
// owner ends however it ends, as Windows gives up (abandons) a dead owner's mutex. Within one
// process a name opens the same mutex again, and its owner may take it again, as on Windows.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/sim_state.h"
#include "win32/standin_text.h"
#include "win32/win32_standin.h"

namespace {

struct NamedMutex {
  int fd;      // the lock file; -1 for a mutex of this process alone
  bool owned;  // this process holds it
};

std::mutex table_lock;
// Never destroyed: a handle lives until the process ends, as the system keeps its one.
std::map<std::string, NamedMutex>& table() {
  static std::map<std::string, NamedMutex>* const mutexes = new std::map<std::string, NamedMutex>();
  return *mutexes;
}

bool is_mutex(HANDLE handle) {
  for (const auto& entry : table()) {
    if (&entry.second == handle) return true;
  }
  return false;
}

// The name as a file name: letters, digits, '.', '-' and '_' stay, anything else as %XX.
std::string file_name_of(const std::string& name) {
  std::string file = "mutex-";
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '.' || c == '-' ||
        c == '_') {
      file += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      file += hex;
    }
  }
  return file + ".lock";
}

}  // namespace

HANDLE CreateMutexW(void* mutex_attributes, BOOL initial_owner, LPCWSTR name) {
  (void)mutex_attributes;
  std::string text;
  // The system asks for a named mutex it does not own yet; that is all the stand-in makes.
  if (initial_owner != FALSE || !utf8_of_wide(name, text) || text.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Global\ and Local\ are the namespaces of Windows; a simulated machine has one session.
  for (const char* space : {"Global\\", "Local\\"}) {
    if (text.compare(0, std::string(space).size(), space) == 0) text.erase(0, std::string(space).size());
  }
  if (text.empty() || text.find('\\') != std::string::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // Without a machine there is nobody to share the mutex with: it is this process's own.
  std::string dir;
  struct stat info = {};
  const bool machine = sim::machine_dir_from_env(dir) && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  const std::string key = machine ? dir + "/" + file_name_of(text) : std::string("\n") + text;

  std::lock_guard<std::mutex> guard(table_lock);
  const auto known = table().find(key);
  if (known != table().end()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return &known->second;
  }
  int fd = -1;
  if (machine) {
    fd = ::open(key.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  NamedMutex& mutex = table()[key];
  mutex = NamedMutex{fd, false};
  // Whether another process has the mutex open is not known here; the system does not ask.
  SetLastError(ERROR_SUCCESS);
  return &mutex;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::lock_guard<std::mutex> guard(table_lock);
  if (handle == nullptr || !is_mutex(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  NamedMutex* mutex = static_cast<NamedMutex*>(handle);
  if (mutex->owned || mutex->fd < 0) {
    mutex->owned = true;
    return WAIT_OBJECT_0;
  }
  if (milliseconds == INFINITE) {
    while (::flock(mutex->fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        SetLastError(ERROR_GEN_FAILURE);
        return WAIT_FAILED;
      }
    }
    mutex->owned = true;
    return WAIT_OBJECT_0;
  }
  // Tried every 10 ms until the time is up, once at least.
  for (DWORD waited = 0;; waited += 10) {
    if (::flock(mutex->fd, LOCK_EX | LOCK_NB) == 0) {
      mutex->owned = true;
      return WAIT_OBJECT_0;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      SetLastError(ERROR_GEN_FAILURE);
      return WAIT_FAILED;
    }
    if (waited >= milliseconds) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
