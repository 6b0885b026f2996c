// Who answers the Linux stand-ins for the machine in a folder (core/answerer.h): its recording
// while `ulpmc-sim replay` has put one there, else the EC model on disk.
#pragma once

#include <string>

#include "core/answerer.h"

namespace sim {
namespace replay {

// The answerer of the machine in `dir`, picked the first time this process uses the folder and
// kept from then on: a replay put in place or taken away answers the processes started after it.
sim_answerer folder_answerer(const std::string& dir);

}  // namespace replay
}  // namespace sim
