// The one shape of "try up to N times": every failed try is handed to `on_failure` (with its
// result and its number, from 1), which says whether another try follows; between two tries the
// thread waits `delay_ms` (0 gives up the rest of its time slice), or not at all with kNoWait.
#pragma once

#include <cstdint>

#include "common/platform.h"
#include "common/result_codes.h"

// What follows a failed try.
enum class AfterFailure {
  kTryAgain,  // another try, while there are tries left
  kGiveUp,    // none: another try cannot help (a refused firmware, say)
};

// The next try follows the failed one at once, without a call to Sleep.
constexpr DWORD kNoWait = 0xFFFFFFFFu;

// Calls `try_once` until it returns 0, `attempts` tries have failed, or `on_failure` gives up;
// 0, or the last try's result.
template <typename TryOnce, typename OnFailure>
std::int32_t retry(int attempts, DWORD delay_ms, TryOnce try_once, OnFailure on_failure) {
  std::int32_t result = kResultSuccess;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    result = try_once();
    if (result == kResultSuccess) return result;
    if (on_failure(result, attempt) == AfterFailure::kGiveUp) return result;
    if (attempt < attempts && delay_ms != kNoWait) Sleep(delay_ms);
  }
  return result;
}
