// The recording reader on any text: it either refuses with a message or gives a script the
// engine's own check accepts, whose every step then answers the calls it was read from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "replay/log_reader.h"
#include "replay/replay_script.h"

namespace {

// Plays the script through as a tool that does exactly what it holds would.
void play_through(const sim::replay::Script& script) {
  // The state carries the replay from one call to the next, so one object serves the whole script
  // and is initialised once, before the first replay call.
  std::unique_ptr<sim::replay::State> state(new sim::replay::State());
  sim::replay::state_init(*state);
  // Sized to the largest step, so the capacity handed to replay_ioctl below matches what the
  // buffer really holds.
  std::vector<uint8_t> reply(sim::replay::kMaxStepBytes);
  for (uint32_t i = 0; i < script.header->step_count; ++i) {
    const sim::replay::Step& step = script.steps[i];
    if (step.kind == sim::replay::kStepSwitch) {
      // The pool holds names as offset and length; the copies give them the terminator that
      // c_str() needs.
      const std::string guid(reinterpret_cast<const char*>(script.pool + step.guid_offset), step.guid_length);
      const std::string instance(reinterpret_cast<const char*>(script.pool + step.instance_offset),
                                 step.instance_length);
      // The call stands first in the condition, so it runs for every switch step. A name with an
      // embedded NUL reaches replay_switch cut short at that byte, so any status is accepted for
      // it.
      FUZZ_CHECK(sim::replay::replay_switch(script, *state, guid.c_str(), instance.c_str(), step.enable != 0) ==
                     step.status ||
                 guid.find('\0') != std::string::npos || instance.find('\0') != std::string::npos);
      continue;
    }
    for (uint32_t attempt = 0; attempt < step.open_attempts; ++attempt) {
      // Boards are tried upwards from first_board and just the last attempt may open. With
      // first_board 1, open_attempts 3 and opened set, boards 1 and 2 must give an error and board
      // 3 must give 0; with opened 0 all three must fail.
      const uint32_t error = sim::replay::replay_open(script, *state, step.first_board + attempt);
      FUZZ_CHECK((error == 0) == (attempt + 1 == step.open_attempts && step.opened != 0));
    }
    // Nothing was opened, so the step has no ioctl or close to play.
    if (step.opened == 0) continue;
    const uint32_t capacity = step.direction == sim::replay::kWrite ? 0u : sim::replay::kMaxStepBytes;
    uint32_t returned = 0;
    const uint32_t error = sim::replay::replay_ioctl(script, *state, script.pool + step.request_offset,
                                                     step.request_length, reply.data(), capacity, &returned);
    FUZZ_CHECK(error == step.ioctl_error);
    FUZZ_CHECK(sim::replay::replay_close(script, *state) == step.close_error);
  }
  FUZZ_CHECK(state->outcome == sim::replay::kRunning);
  FUZZ_CHECK(sim::replay::replay_complete(script, *state));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built with an explicit size, so NUL bytes in the input stay part of the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::replay::Recording recording;
  std::string error;
  if (!sim::replay::read_recording(text, 0, recording, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  sim::replay::Script script = {};
  FUZZ_CHECK(
      sim::replay::script_check(recording.script.data(), static_cast<uint32_t>(recording.script.size()), script));
  // Every exchange and every device switch read from the text must have become exactly one step.
  FUZZ_CHECK(script.header->step_count == recording.exchanges + recording.switches);
  play_through(script);
  return 0;
}
