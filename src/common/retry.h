// The one shape of "try up to N times": every failed try is handed to `on_failure` (with its
// result and its number, from 1), and the thread waits `delay_ms` before the next one.
#pragma once

#include <cstdint>

#include "common/platform.h"
#include "common/result_codes.h"

// Calls `try_once` until it returns 0 or `attempts` tries have failed; 0, or the last try's result.
template <typename TryOnce, typename OnFailure>
std::int32_t retry(int attempts, DWORD delay_ms, TryOnce try_once, OnFailure on_failure) {
  std::int32_t result = kResultSuccess;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    result = try_once();
    if (result == kResultSuccess) return result;
    on_failure(result, attempt);
    if (attempt < attempts) Sleep(delay_ms);
  }
  return result;
}

// The same, trying again at once: no wait between the tries.
template <typename TryOnce, typename OnFailure>
std::int32_t retry_at_once(int attempts, TryOnce try_once, OnFailure on_failure) {
  std::int32_t result = kResultSuccess;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    result = try_once();
    if (result == kResultSuccess) return result;
    on_failure(result, attempt);
  }
  return result;
}
