/*
 * Checks a recorded script and plays it back, one step at a time, to whoever makes the calls.
 * script_check must accept the buffer and state_init must prepare the state before the first call.
 * An exchange runs through replay_open, replay_ioctl and replay_close, and a switch is a single
 * call; both compare the call with the step at state.step and move on when it is used up. The
 * first difference stops the replay for good and leaves its details in the state. The answer_
 * functions at the end offer the same calls through a sim_answerer.
 */
#include "replay/replay_script.h"
#include "ulpmc_interface.h"
#include "core/win32_errors.h"

namespace sim {
namespace replay {

namespace {

void zero(void* target, uint32_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(target);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = 0;
}

// Reads little-endian whatever the alignment, so script_check can use it before it has tested the
// buffer's alignment.
uint32_t read_u32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Subtracts only after offset <= pool_length holds, so nothing wraps. With a pool of 100, offset
// 96 and length 8 fail because 8 > 4; a sum such as 0xFFFFFFF8 + 8 would wrap to 0 and pass.
bool fits(uint32_t offset, uint32_t length, uint32_t pool_length) {
  return length <= kMaxStepBytes && offset <= pool_length && length <= pool_length - offset;
}

bool step_valid(const Step& step, uint32_t pool_length) {
  if (step.kind == kStepExchange) {
    if (step.direction < kWrite || step.direction > kRegister) return false;
    // Must come before the open_attempts test, whose subtraction relies on first_board being
    // within the table.
    if (step.first_board < 1 || step.first_board > ULPMC_BOARD_COUNT) return false;
    // The opens go on from first_board through the boards after it in the table, and no further.
    if (step.open_attempts < 1 || step.open_attempts > ULPMC_BOARD_COUNT - step.first_board + 1) return false;
    if (step.opened > 1 || step.flags > kStepOptional) return false;
    return fits(step.request_offset, step.request_length, pool_length) &&
           fits(step.reply_offset, step.reply_length, pool_length);
  }
  if (step.kind == kStepSwitch) {
    // Flags must be 0, so a switch is never optional and replay_switch cannot skip one. The
    // lengths leave room for the final NUL in the state's text fields.
    return step.enable <= 1 && step.flags == 0 && step.guid_length < kActualText &&
           step.instance_length < kActualText && fits(step.guid_offset, step.guid_length, pool_length) &&
           fits(step.instance_offset, step.instance_length, pool_length);
  }
  return false;
}

const Step* current(const Script& script, const State& state) {
  return state.step < script.header->step_count ? &script.steps[state.step] : nullptr;
}

// Leaves state.step where it is, so the mismatch points at the step that was expected. Later calls
// see the outcome and no longer touch the script.
void stop(State& state, Mismatch mismatch) {
  state.outcome = kStopped;
  state.mismatch = mismatch;
  state.mismatch_step = state.step;
  state.handle_open = 0;
}

// Cuts the text at kActualText - 1 characters and always ends it with a NUL; a null pointer
// becomes an empty text.
void copy_text(char (&target)[kActualText], const char* text) {
  uint32_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < kActualText && text[i] != '\0'; ++i) target[i] = text[i];
  }
  target[i] = '\0';
}

// The pool text has no NUL of its own, so equal means the same `length` bytes and then the end of
// `text`. Leaving at an early NUL keeps the loop from reading past a shorter `text`.
bool same_text(const uint8_t* bytes, uint32_t length, const char* text) {
  if (text == nullptr) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == '\0' || static_cast<uint8_t>(text[i]) != bytes[i]) return false;
  }
  return text[length] == '\0';
}

// Changes only the state, so a Step pointer the caller took earlier still points at the finished
// step.
void finish_step(State& state) {
  ++state.step;
  state.attempt = 0;
  state.handle_open = 0;
}

// A request with no input counts as a read even when it has no room for output.
uint32_t direction_of(uint32_t in_length, uint32_t out_capacity) {
  if (in_length == 0) return kRead;
  if (out_capacity == 0) return kWrite;
  return kRegister;
}

// An optional step stands where the tool does something else: the tool did not ask for it.
bool optional_not_asked(const Step& step, uint32_t direction, const uint8_t* in, uint32_t in_length,
                        const Script& script) {
  if ((step.flags & kStepOptional) == 0) return false;
  if (direction != step.direction || in_length != step.request_length) return true;
  for (uint32_t i = 0; i < in_length; ++i) {
    if (in[i] != script.pool[step.request_offset + i]) return true;
  }
  return false;
}

// Runs while the interface is open, so it leaves attempt and handle_open alone: the open already
// made is carried over to the step it lands on.
void pass_over_optional(const Script& script, State& state, uint32_t direction, const uint8_t* in, uint32_t in_length) {
  while (state.step < script.header->step_count &&
         optional_not_asked(script.steps[state.step], direction, in, in_length, script)) {
    ++state.step;
    ++state.passed_over;
  }
}

}  // namespace

bool script_check(const uint8_t* buffer, uint32_t length, Script& script) {
  if (buffer == nullptr || length < sizeof(ScriptHeader)) return false;
  if (read_u32(buffer) != kScriptMagic || read_u32(buffer + 4) != kScriptFormat) return false;
  const uint32_t step_count = read_u32(buffer + 8);
  const uint32_t pool_length = read_u32(buffer + 12);
  // These limits come before the size sum so that it fits 32 bits: 20000 steps of 96 bytes, a 4
  // MiB pool and the 32-byte header make 6114336.
  if (step_count > kMaxSteps || pool_length > kMaxPool) return false;
  const uint32_t expected =
      static_cast<uint32_t>(sizeof(ScriptHeader)) + step_count * static_cast<uint32_t>(sizeof(Step)) + pool_length;
  if (length != expected) return false;
  // The buffer comes from a file or a driver request and may be unaligned for the structs.
  if ((reinterpret_cast<uintptr_t>(buffer) & 3u) != 0) return false;
  // The script borrows the buffer, which must stay in place and unchanged while the script is
  // used. These pointers are set before the steps are checked, so they count only when the
  // function returns true.
  script.header = reinterpret_cast<const ScriptHeader*>(buffer);
  script.steps = reinterpret_cast<const Step*>(buffer + sizeof(ScriptHeader));
  script.pool = buffer + sizeof(ScriptHeader) + step_count * sizeof(Step);
  if (script.header->board > ULPMC_BOARD_COUNT) return false;
  for (uint32_t i = 0; i < step_count; ++i) {
    if (!step_valid(script.steps[i], pool_length)) return false;
  }
  return true;
}

// All zeros is the starting position: kRunning, step 0, no opens made and no handle open.
void state_init(State& state) {
  zero(&state, static_cast<uint32_t>(sizeof state));
  state.magic = kStateMagic;
  state.format = kStateFormat;
}

// Plays the probing of boards one open at a time. With first_board 1, open_attempts 3 and opened
// 1, boards 1 and 2 fail with "file not found" and board 3 opens. The step then stays current
// until replay_close.
uint32_t replay_open(const Script& script, State& state, uint32_t board) {
  if (state.outcome != kRunning) return SIM_ERROR_FILE_NOT_FOUND;
  if (state.handle_open != 0) return SIM_ERROR_SHARING_VIOLATION;  // the interface is held
  const Step* step = current(script, state);
  // Further opens of the same step belong to the same exchange and are not counted again.
  if (state.attempt == 0) ++state.exchanges;
  state.actual_board = board;
  if (step == nullptr) {
    stop(state, kMismatchPastEnd);
    return SIM_ERROR_FILE_NOT_FOUND;
  }
  if (step->kind != kStepExchange) {
    stop(state, kMismatchNotExchange);
    return SIM_ERROR_FILE_NOT_FOUND;
  }
  if (board != step->first_board + state.attempt) {
    stop(state, kMismatchOpenBoard);
    return SIM_ERROR_FILE_NOT_FOUND;
  }
  ++state.attempt;
  if (state.attempt < step->open_attempts) return SIM_ERROR_FILE_NOT_FOUND;
  // When the last open fails as well, no request or close will follow, so the step has to end
  // here.
  if (step->opened == 0) {
    finish_step(state);
    return SIM_ERROR_FILE_NOT_FOUND;
  }
  state.handle_open = 1;
  return 0;
}

uint32_t replay_ioctl(const Script& script, State& state, const uint8_t* in, uint32_t in_length, uint8_t* out,
                      uint32_t out_capacity, uint32_t* bytes_returned) {
  // Set before the refusals below, so that a failed call reports no bytes. Those refusals neither
  // stop the replay nor move it on.
  if (bytes_returned != nullptr) *bytes_returned = 0;
  if (state.outcome != kRunning) return SIM_ERROR_GEN_FAILURE;
  if (state.handle_open == 0) return SIM_ERROR_INVALID_HANDLE;
  if (in_length > 0 && in == nullptr) return SIM_ERROR_INVALID_PARAMETER;
  const uint32_t direction = direction_of(in_length, out_capacity);

  // The open matched an optional step; if the tool asks for something else, the step it means
  // must have been opened the same way (one open, on the same board).
  const Step* opened_as = current(script, state);
  // Say an optional register read was opened on board 2 and the tool sends a write instead. The
  // read is passed over, and the write step after it is accepted if it too has first_board 2 and a
  // single successful open.
  pass_over_optional(script, state, direction, in, in_length);
  const Step* step = current(script, state);

  // Recorded for each request before it is compared, so that any stop below leaves the call that
  // caused it in the state.
  state.actual_direction = direction;
  state.actual_length = in_length;
  for (uint32_t i = 0; i < in_length && i < kActualBytes; ++i) state.actual_bytes[i] = in[i];

  if (step == nullptr) {
    stop(state, kMismatchPastEnd);
    return SIM_ERROR_GEN_FAILURE;
  }
  if (step->kind != kStepExchange) {
    stop(state, kMismatchNotExchange);
    return SIM_ERROR_GEN_FAILURE;
  }
  if (step != opened_as && (step->open_attempts != 1 || step->opened != 1 || opened_as == nullptr ||
                            step->first_board != opened_as->first_board)) {
    stop(state, kMismatchOpenBoard);
    return SIM_ERROR_GEN_FAILURE;
  }
  if (step->direction != direction) {
    stop(state, kMismatchDirection);
    return SIM_ERROR_GEN_FAILURE;
  }
  bool same = step->request_length == in_length;
  for (uint32_t i = 0; same && i < in_length; ++i) same = in[i] == script.pool[step->request_offset + i];
  if (!same) {
    stop(state, kMismatchBytes);
    return SIM_ERROR_GEN_FAILURE;
  }
  if (out != nullptr) {
    // Copies no more than the caller has room for. The count reported below is the recorded one,
    // not this one, and the bytes are copied even when the step's recorded result is an error.
    const uint32_t count = step->reply_length < out_capacity ? step->reply_length : out_capacity;
    for (uint32_t i = 0; i < count; ++i) out[i] = script.pool[step->reply_offset + i];
  }
  if (bytes_returned != nullptr) *bytes_returned = step->returned;
  return step->ioctl_error;
}

// Ends the step even if no request was made or the recorded close failed. After a stop it returns
// 0, so closing a handle then raises no further error.
uint32_t replay_close(const Script& script, State& state) {
  if (state.outcome != kRunning) return 0;
  if (state.handle_open == 0) return SIM_ERROR_INVALID_HANDLE;
  const Step* step = current(script, state);
  const uint32_t error = step != nullptr ? step->close_error : 0;
  finish_step(state);
  return error;
}

int32_t replay_switch(const Script& script, State& state, const char* class_guid, const char* instance_path,
                      bool enable) {
  if (state.outcome != kRunning) return kStoppedSwitchStatus;
  ++state.switches;
  copy_text(state.actual_guid, class_guid);
  copy_text(state.actual_instance, instance_path);
  state.actual_enable = enable ? 1u : 0u;
  // The flag can stand only on exchanges (see step_valid), so this passes over register reads that
  // were not asked for and halts at the first step that must be used.
  while (state.step < script.header->step_count && (script.steps[state.step].flags & kStepOptional) != 0) {
    ++state.step;
    ++state.passed_over;
  }
  const Step* step = current(script, state);
  if (step == nullptr) {
    stop(state, kMismatchPastEnd);
    return kStoppedSwitchStatus;
  }
  if (step->kind != kStepSwitch) {
    stop(state, kMismatchNotSwitch);
    return kStoppedSwitchStatus;
  }
  // Compares the caller's full texts, not the copies in the state, which may have been cut.
  if (step->enable != state.actual_enable ||
      !same_text(script.pool + step->guid_offset, step->guid_length, class_guid) ||
      !same_text(script.pool + step->instance_offset, step->instance_length, instance_path)) {
    stop(state, kMismatchSwitch);
    return kStoppedSwitchStatus;
  }
  finish_step(state);
  return step->status;
}

// A step begun but not finished still stands at state.step, so it counts as unused unless it is
// optional.
bool replay_complete(const Script& script, const State& state) {
  if (state.outcome != kRunning || state.handle_open != 0) return false;
  for (uint32_t i = state.step; i < script.header->step_count; ++i) {
    if ((script.steps[i].flags & kStepOptional) == 0) return false;
  }
  return true;
}

namespace {

Replay& replay_of(void* self) { return *static_cast<Replay*>(self); }

// Counts the opens the recording makes next on interfaces without a link (see Replay).
void count_unlinked_opens(Replay& replay) {
  if (replay.linked_board == SIM_EVERY_BOARD) return;
  const Script& script = replay.script;
  State& state = *replay.state;
  // With linked_board 3 and a step that opens boards 1 to 3, this makes the opens of 1 and 2 and
  // returns at 1 + 2 == 3, leaving the third to the real call. The board passed is the one the
  // step expects, so these opens cannot cause a mismatch. An exchange in which every open fails is
  // used up whole, and the loop goes on to the next step.
  while (state.outcome == kRunning && state.handle_open == 0 && state.step < script.header->step_count) {
    const Step& step = script.steps[state.step];
    if (step.kind != kStepExchange || step.first_board + state.attempt == replay.linked_board) return;
    replay_open(script, state, step.first_board + state.attempt);
  }
}

uint32_t answer_board(void* self) { return replay_of(self).linked_board; }

uint32_t answer_open(void* self, uint32_t board) {
  Replay& replay = replay_of(self);
  // Must come first: replay_open expects first_board + attempt, and attempt is behind until the
  // unlinked opens are counted.
  count_unlinked_opens(replay);
  return replay_open(replay.script, *replay.state, board);
}

uint32_t answer_request(void* self, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                        uint32_t* bytes_returned) {
  Replay& replay = replay_of(self);
  return replay_ioctl(replay.script, *replay.state, in, in_length, out, out_capacity, bytes_returned);
}

uint32_t answer_close(void* self) {
  Replay& replay = replay_of(self);
  return replay_close(replay.script, *replay.state);
}

int32_t answer_switch(void* self, const char* class_guid, const char* instance_path, uint32_t enable) {
  Replay& replay = replay_of(self);
  // Failed exchanges on unlinked boards may stand before the switch; left uncounted, they would
  // make replay_switch stop with kMismatchNotSwitch.
  count_unlinked_opens(replay);
  return replay_switch(replay.script, *replay.state, class_guid, instance_path, enable != 0);
}

// Filled by position, so the functions must keep the order of the fields in sim_answerer_kind.
const sim_answerer_kind kReplay = {answer_board, answer_open, answer_request, answer_close, answer_switch};

}  // namespace

sim_answerer replay_answerer(Replay& replay) { return {&kReplay, &replay}; }

}  // namespace replay
}  // namespace sim
