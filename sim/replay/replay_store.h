// The replay in a machine directory: the script `ulpmc-sim replay` wrote, the state every call
// changes, and the message left when a call differed. The stand-in's channel calls and the
// PnpSwitch.exe stand-in answer from here while a script is present.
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

// The channel and PnpSwitch.exe answered from the replay, as replay_script.h describes; a call
// that differs also leaves the mismatch message in the directory and on standard error.
uint32_t standin_open(const std::string& dir, uint32_t board);
uint32_t standin_ioctl(const std::string& dir, const uint8_t* in, uint32_t in_length, uint8_t* out,
                       uint32_t out_capacity, uint32_t* bytes_returned);
uint32_t standin_close(const std::string& dir);
int32_t standin_switch(const std::string& dir, const char* class_guid, const char* instance_path, bool enable);

// What differed, in words: the exchange, the recording's line, expected and actual bytes.
std::string describe_mismatch(const Script& script, const State& state);
// One line of progress: steps used, optional reads passed over, complete or not.
std::string describe_progress(const Script& script, const State& state);

}  // namespace replay
}  // namespace sim
