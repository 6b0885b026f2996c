// Who answers the Linux stand-ins for the machine in a folder (core/answerer.h): its recording
// while `ulpmc-sim replay` has put one there, else the EC model on disk.
//
// This is the one place that knows both answerers: it links the model (sim_host) and the replay
// (sim_replay), and the stand-ins link it, so the Win32 stand-in and PnpSwitch.exe include nothing
// of the replay and name it on no link line. A hook the replay registers itself with would need
// every program to register it, one more step to forget, for the same link. The chooser cannot
// live in sim/host, which the replay itself builds on.
#pragma once

#include <string>

#include "core/answerer.h"

namespace sim {

// The answerer of the machine in `dir`, picked the first time this process uses the folder and
// kept from then on: a replay put in place or taken away answers the processes started after it.
sim_answerer folder_answerer(const std::string& dir);

}  // namespace sim
