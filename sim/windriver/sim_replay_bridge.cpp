// The replay of a recorded run inside the driver: the script in a buffer of the image (no heap, and
// far too big for a kernel stack), its state beside it, and the engine of sim/replay on both.
//
// Under wine an open of an interface without a link fails in the object manager and never reaches
// the driver. Only the interface the recording opens gets a link, so the replay is loaded with that
// board as its linked one, and the engine counts the failed opens the recording shows on the other
// boards (the tool probing for its board). The driver cannot see whether the tool really made them.
#include <stddef.h>
#include <string.h>

#include "replay/replay_script.h"
#include "sim_bridge.h"
#include "simctl_ioctl.h"
#include "core/win32_errors.h"

namespace {

static_assert(SIMCTL_MAX_SCRIPT <= sizeof(sim::replay::ScriptHeader) +
                                       sim::replay::kMaxSteps * sizeof(sim::replay::Step) + sim::replay::kMaxPool,
              "the driver's bound must not be above what the format allows");

// Aligned for the script's structs, as script_check demands.
alignas(8) uint8_t script_buffer[SIMCTL_MAX_SCRIPT];
sim::replay::State state;
sim::replay::Replay replay;
bool loaded = false;

// The one board whose interface the recording opens; false when there are several.
bool board_of(const sim::replay::Script& candidate, uint32_t& found) {
  found = 0;
  for (uint32_t i = 0; i < candidate.header->step_count; ++i) {
    const sim::replay::Step& step = candidate.steps[i];
    if (step.kind != sim::replay::kStepExchange || step.opened == 0) continue;
    const uint32_t opened_on = step.first_board + step.open_attempts - 1;
    if (found != 0 && found != opened_on) return false;
    found = opened_on;
  }
  return true;
}

}  // namespace

uint32_t sim_replay_load(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length > sizeof script_buffer) return SIM_ERROR_BAD_LENGTH;
  // Checked where it stands first, so a refused script leaves the loaded one alone.
  sim::replay::Script candidate = {};
  uint32_t candidate_board = 0;
  if (!sim::replay::script_check(bytes, length, candidate)) return SIM_ERROR_INVALID_DATA;
  if (!board_of(candidate, candidate_board)) return SIM_ERROR_NOT_SUPPORTED;
  memcpy(script_buffer, bytes, length);
  if (!sim::replay::script_check(script_buffer, length, replay.script)) {
    loaded = false;
    return SIM_ERROR_INVALID_DATA;
  }
  sim::replay::state_init(state);
  replay.state = &state;
  replay.linked_board = candidate_board;
  loaded = true;
  return 0;
}

void sim_replay_drop(void) { loaded = false; }

uint32_t sim_replay_loaded(void) { return loaded ? 1u : 0u; }

struct sim_answerer sim_replay_answerer(void) {
  return sim::replay::replay_answerer(replay);
}

uint32_t sim_replay_state(uint8_t* out, uint32_t capacity, uint32_t* bytes_returned) {
  *bytes_returned = 0;
  if (!loaded) return SIM_ERROR_NO_DATA;
  if (out == nullptr || capacity < sizeof state) return SIM_ERROR_INSUFFICIENT_BUFFER;
  memcpy(out, &state, sizeof state);
  *bytes_returned = static_cast<uint32_t>(sizeof state);
  return 0;
}
