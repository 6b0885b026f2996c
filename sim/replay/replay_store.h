// The replay in a machine directory: the script `ulpmc-sim replay` wrote, the state every call
// changes, and the message left when a call differed. The Linux stand-ins answer from here while a
// script is present.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "replay/replay_script.h"

namespace sim {
namespace replay {

constexpr const char* kScriptFileName = "replay.script";
constexpr const char* kStateFileName = "replay.state";
constexpr const char* kMismatchFileName = "replay-mismatch.txt";

// Whether the machine in `dir` answers from a recording.
bool replay_in_use(const std::string& dir);

// Puts a script in place with a fresh state; false with a message when it cannot be written.
bool install_script(const std::string& dir, const std::vector<uint8_t>& script, std::string& error);
// Removes the replay (the model answers again).
bool remove_script(const std::string& dir);

// Reads the script and its state; false when either is missing or damaged.
bool load_replay(const std::string& dir, std::vector<uint8_t>& buffer, Script& script, State& state);

// The replay in a directory as the Linux stand-ins reach it (core/answerer.h): every interface
// path leads to it, and each call loads the state under the machine's lock, answers as
// replay_script.h does and saves the state. A call that differs also leaves the mismatch message in
// the directory and on standard error.
class ReplayOnDisk {
 public:
  explicit ReplayOnDisk(const std::string& dir) : dir_(dir) {}
  // Answers through this object for as long as it lives.
  sim_answerer answerer();
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// What differed, in words: the exchange, the recording's line, expected and actual bytes.
std::string describe_mismatch(const Script& script, const State& state);
// One line of progress: steps used, optional reads passed over, complete or not.
std::string describe_progress(const Script& script, const State& state);

}  // namespace replay
}  // namespace sim
