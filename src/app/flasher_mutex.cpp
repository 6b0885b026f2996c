#include "app/flasher_mutex.h"

#include "common/logging.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "ulpmc_interface.h"
#include "ulpmc_messages.h"

std::int32_t take_flasher_mutex() {
  // The handle is never closed: the mutex is held until the process ends, and the system releases
  // (abandons) a dead owner's mutex, so a killed run holds nobody up.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, ULPMC_FLASHER_MUTEX_NAME);
  DWORD error = mutex == nullptr ? GetLastError() : ERROR_SUCCESS;
  // An elevated run's mutex is closed to a run without rights: that it exists means a run has it.
  bool held_elsewhere = error == ERROR_ACCESS_DENIED;
  if (mutex != nullptr) {
    const DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return kResultSuccess;
    held_elsewhere = wait == WAIT_TIMEOUT;
    error = GetLastError();
  }
  if (held_elsewhere) {
    logger->error(kMsgAnotherFlasherRunning);
  } else {
    logger->error(kMsgFlasherMutexUnknown, error);
  }
  return kResultMachineNotReady;
}
