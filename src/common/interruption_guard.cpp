#include "common/interruption_guard.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/logging.h"
#include "common/platform.h"
#include "ulpmc_messages.h"

namespace {

std::atomic<bool> update_in_progress{false};
std::atomic<bool> interruption_held{false};
bool interruption_reported = false;  // the run's own thread only

BOOL WINAPI hold_off_during_update(DWORD event) {
  if (!update_in_progress.load()) return FALSE;  // the default handler ends the process
  interruption_held.store(true);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process as soon as this handler returns, and after a few seconds even if
    // it does not: keep it alive as long as the update lasts, or as long as Windows allows.
    while (update_in_progress.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return TRUE;
}

}  // namespace

void install_interruption_guard() {
  static bool installed = false;
  if (installed) return;
  installed = SetConsoleCtrlHandler(hold_off_during_update, TRUE) != FALSE;
}

void begin_uninterruptible_update() {
  interruption_held.store(false);
  interruption_reported = false;
  update_in_progress.store(true);
}

void end_uninterruptible_update() {
  update_in_progress.store(false);
  report_held_interruption();
}

void report_held_interruption() {
  if (interruption_reported || !interruption_held.load()) return;
  interruption_reported = true;
  logger->warn(kMsgUpdateInProgress);
}
