// The EC model as the answerer of the simulated world (core/answerer.h): the driver's channel
// (driver_channel.h) and PnpSwitch.exe's devices (ec_devices.h) of one machine.
#pragma once

#include "core/answerer.h"
#include "core/ec_machine.h"

namespace sim {

// `machine` answers through the returned answerer for as long as it lives.
sim_answerer model_answerer(Machine& machine);

}  // namespace sim
