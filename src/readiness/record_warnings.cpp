#include "readiness/record_warnings.h"

#include <cstddef>

namespace {

// The formats of the warnings given in this run; there are fewer kinds than places.
constexpr std::size_t kMaxKinds = 32;
const char* given[kMaxKinds] = {};
std::size_t given_count = 0;

}  // namespace

bool first_record_warning(const char* format) {
  for (std::size_t i = 0; i < given_count; ++i) {
    if (given[i] == format) return false;
  }
  if (given_count < kMaxKinds) given[given_count++] = format;
  return true;
}

void forget_record_warnings() { given_count = 0; }
