// The fault plan: a rule fires on its nth..nth+times-1 matching exchange, or by chance at
// rate_ppm per million from a seeded xorshift32, so every failure can be reproduced.
#include "core/ec_faults.h"
#include "core/ec_machine.h"

namespace sim {

namespace {

uint32_t next_random(Machine& m) {
  uint32_t x = m.rng_state != 0 ? m.rng_state : 0x2545F491u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  m.rng_state = x;
  return x;
}

}  // namespace

bool machine_fault_hits(Machine& m, FaultKind kind, uint32_t command) {
  if (static_cast<uint32_t>(kind) >= kFaultKindCount) return false;
  FaultRule& rule = m.faults[kind];
  if (rule.nth == 0 && rule.rate_ppm == 0) return false;  // the rule is off
  if (rule.command != 0 && rule.command != command) return false;
  rule.seen++;
  const uint32_t times = rule.times != 0 ? rule.times : 1u;
  bool hit = rule.nth != 0 && rule.seen >= rule.nth && rule.seen - rule.nth < times;
  if (!hit && rule.rate_ppm != 0) hit = next_random(m) % 1000000u < rule.rate_ppm;
  if (hit) rule.hits++;
  return hit;
}

}  // namespace sim
