// The fault plan: whether a fault hits the exchange or packet at hand.
#pragma once

#include <stdint.h>

#include "core/ec_machine.h"

namespace sim {

// Decides whether fault `kind` hits the current matching exchange (counts it as seen).
bool machine_fault_hits(Machine& m, FaultKind kind, uint32_t command);

}  // namespace sim
