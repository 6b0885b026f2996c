// SetConsoleCtrlHandler on signals. The signal handler only passes the signal through a pipe; a
// thread of its own calls the handler, as Windows does, so the handler may wait without holding
// up the thread it interrupted.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "win32/win32_standin.h"

namespace {

struct SignalEvent {
  int signal_number;
  DWORD control_type;
};
const SignalEvent kSignalEvents[] = {
    {SIGINT, CTRL_C_EVENT},
    {SIGTERM, CTRL_BREAK_EVENT},
    {SIGHUP, CTRL_CLOSE_EVENT},
};

std::atomic<PHANDLER_ROUTINE> installed_handler{nullptr};
int signal_pipe[2] = {-1, -1};

void pass_signal_on(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (::write(signal_pipe[1], &byte, 1) < 0) {
    // Nothing can be done inside a signal handler; the signal is lost.
  }
  errno = saved_errno;
}

void* call_handler_for_signals(void*) {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(signal_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return nullptr;
    const int signal_number = byte;
    DWORD control_type = CTRL_C_EVENT;
    for (const SignalEvent& event : kSignalEvents) {
      if (event.signal_number == signal_number) control_type = event.control_type;
    }
    const PHANDLER_ROUTINE handler = installed_handler.load();
    if (handler == nullptr || handler(control_type) == FALSE) {
      // Not handled: the signal's default course, which ends the process.
      ::signal(signal_number, SIG_DFL);
      ::raise(signal_number);
    }
  }
}

bool start_signal_thread() {
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return false;
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, call_handler_for_signals, nullptr) != 0) return false;
  ::pthread_detach(thread);
  for (const SignalEvent& event : kSignalEvents) {
    // A signal the process was started to ignore (a background job's SIGINT) stays ignored, as
    // it always was.
    struct sigaction inherited = {};
    if (::sigaction(event.signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = pass_signal_on;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(event.signal_number, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  static const bool started = start_signal_thread();
  if (!started) return FALSE;
  if (add == FALSE) {
    installed_handler.store(nullptr);
    return TRUE;
  }
  installed_handler.store(handler);
  return TRUE;
}
