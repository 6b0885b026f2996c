/*
 * Lets separate processes take turns at one recorded session by keeping its position on disk
 * rather than in memory. Each answerer call goes through with_replay, which takes the cached
 * script, locks the machine directory, loads the state, runs the call on it and writes it back
 * before the lock is released. The first call that departs from the recording also has its
 * difference put into words by describe_mismatch. Installing, removing and loading a replay take
 * the same lock, and the presence of the script file is what marks a replay as in use.
 */
#include "replay/replay_store.h"

#include "ulpmc_interface.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/hex_dump.h"
#include "core/win32_errors.h"
#include "host/sim_state.h"
#include "host/whole_file.h"

namespace sim {
namespace replay {

namespace {

std::string path_in(const std::string& dir, const char* name) { return dir + "/" + name; }

// A missing file fails before `bytes` is touched, while an empty one succeeds with no bytes, so
// callers check the size or content themselves.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Takes no lock itself; the caller must hold the StateLock. The file is a raw image of State, so
// its size must match exactly before the copy, and the magic and format are checked after it. On a
// failed check `state` has therefore already been overwritten.
bool load_state_locked(const std::string& dir, State& state) {
  std::vector<uint8_t> bytes;
  if (!read_file(path_in(dir, kStateFileName), bytes) || bytes.size() != sizeof(State)) return false;
  std::memcpy(&state, bytes.data(), sizeof state);
  return state.magic == kStateMagic && state.format == kStateFormat;
}

// The script is written once per replay; a process reads it once.
struct CachedScript {
  std::string dir;
  std::vector<uint8_t> buffer;
  Script script = {};
  bool valid = false;
};

// Holds one directory at a time, and asking for another replaces what the returned reference
// shows. A failed load leaves `valid` false, so the next call tries the files again; a script that
// loaded is not read again for the same directory.
const CachedScript& cached_script(const std::string& dir) {
  static CachedScript cache;
  if (cache.dir != dir || !cache.valid) {
    cache.dir = dir;
    cache.valid = read_file(path_in(dir, kScriptFileName), cache.buffer) &&
                  script_check(cache.buffer.data(), static_cast<uint32_t>(cache.buffer.size()), cache.script);
  }
  return cache;
}

// Runs `call` on the replay's answerer under the machine's lock and saves the state; reports a new
// mismatch.
template <typename Call>
bool with_replay(const std::string& dir, Call&& call) {
  const CachedScript& cached = cached_script(dir);
  if (!cached.valid) return false;
  // Held until return, so that loading, answering and saving form one step and no other holder of
  // the lock can act on a state about to be replaced.
  StateLock lock(dir);
  if (!lock.held()) return false;
  std::unique_ptr<State> state(new State());
  if (!load_state_locked(dir, *state)) return false;
  // Kept from before the call so that the message is written only on the change from kRunning;
  // later calls on a stopped replay do not repeat it.
  const uint32_t before = state->outcome;
  Replay replay = {cached.script, state.get(), SIM_EVERY_BOARD};
  call(replay_answerer(replay));
  std::string error;
  // The new state is saved before any message; if that fails, no mismatch is reported.
  if (!write_whole_file(path_in(dir, kStateFileName), state.get(), sizeof(State), error)) return false;
  if (before == kRunning && state->outcome != kRunning) {
    const std::string message = describe_mismatch(cached.script, *state) + "\n";
    std::fprintf(stderr, "ulpmc-sim replay: %s", message.c_str());
    write_whole_file(path_in(dir, kMismatchFileName), message.data(), message.size(), error);
  }
  return true;
}

// The bytes as the tool's own traces show them, without the space they begin with.
std::string hex(const uint8_t* bytes, uint32_t length) {
  // The empty case comes first because substr(1) throws on an empty string.
  return length == 0 ? "(nothing)" : hex_dump(bytes, length).substr(1);
}

const char* board_label(uint32_t board) {
  const char* name = ulpmc_board_name(board);
  return name != nullptr ? name : "no board";
}

// The Direction values in words.
const char* direction_word(uint32_t direction) {
  // Indexed by the Direction value, so the order must follow that enum; a number above kRegister
  // reads as "nothing".
  static const char* const kWords[] = {"nothing", "a write", "a read", "a register read"};
  return direction <= kRegister ? kWords[direction] : kWords[0];
}

std::string expected_text(const Script& script, const Step& step) {
  if (step.kind == kStepSwitch) {
    return std::string("PnpSwitch.exe /c \"") +
           std::string(reinterpret_cast<const char*>(script.pool + step.guid_offset), step.guid_length) + "\" /d \"" +
           std::string(reinterpret_cast<const char*>(script.pool + step.instance_offset), step.instance_length) +
           "\" /e " + (step.enable != 0 ? "true" : "false");
  }
  std::string text = direction_word(step.direction);
  // A plain read sends no request, so only the other directions list bytes.
  if (step.direction != kRead) text += " of " + hex(script.pool + step.request_offset, step.request_length);
  return text;
}

std::string where(const Step& step) {
  return (step.kind == kStepSwitch ? "PnpSwitch run " : "exchange ") + std::to_string(step.number) + " (log line " +
         std::to_string(step.log_line) + ")";
}

const std::string& dir_of(void* self) { return static_cast<ReplayOnDisk*>(self)->dir(); }

uint32_t disk_board(void*) { return SIM_EVERY_BOARD; }

uint32_t disk_open(void* self, uint32_t board) {
  // Returned when the script, the lock or the state cannot be had, since the lambda then never
  // runs; the other disk functions start from a failure value for the same reason.
  uint32_t error = SIM_ERROR_GEN_FAILURE;
  with_replay(dir_of(self), [&](sim_answerer replay) { error = replay.kind->open(replay.self, board); });
  return error;
}

uint32_t disk_request(void* self, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                      uint32_t* bytes_returned) {
  uint32_t error = SIM_ERROR_GEN_FAILURE;
  with_replay(dir_of(self), [&](sim_answerer replay) {
    error = replay.kind->request(replay.self, in, in_length, out, out_capacity, bytes_returned);
  });
  return error;
}

uint32_t disk_close(void* self) {
  uint32_t error = SIM_ERROR_GEN_FAILURE;
  with_replay(dir_of(self), [&](sim_answerer replay) { error = replay.kind->close(replay.self); });
  return error;
}

int32_t disk_switch(void* self, const char* class_guid, const char* instance_path, uint32_t enable) {
  int32_t status = kStoppedSwitchStatus;
  with_replay(dir_of(self), [&](sim_answerer replay) {
    status = replay.kind->switch_device(replay.self, class_guid, instance_path, enable);
  });
  return status;
}

const sim_answerer_kind kReplayOnDisk = {disk_board, disk_open, disk_request, disk_close, disk_switch};

}  // namespace

sim_answerer ReplayOnDisk::answerer() { return {&kReplayOnDisk, this}; }

// Looks only for the file and takes no lock. A damaged script still counts as in use, and calls
// then return their failure values.
bool replay_in_use(const std::string& dir) {
  struct stat info = {};
  return ::stat(path_in(dir, kScriptFileName).c_str(), &info) == 0;
}

bool install_script(const std::string& dir, const std::vector<uint8_t>& script, std::string& error) {
  State state;
  state_init(state);
  StateLock lock(dir);
  if (!lock.held()) {
    error = "cannot lock the machine in " + dir;
    return false;
  }
  std::remove(path_in(dir, kMismatchFileName).c_str());
  // The state goes first because the script's presence switches the replay on; if the state cannot
  // be written, the script is not touched.
  return write_whole_file(path_in(dir, kStateFileName), &state, sizeof state, error) &&
         write_whole_file(path_in(dir, kScriptFileName), script.data(), script.size(), error);
}

bool remove_script(const std::string& dir) {
  StateLock lock(dir);
  std::remove(path_in(dir, kMismatchFileName).c_str());
  std::remove(path_in(dir, kStateFileName).c_str());
  // Only this removal decides the result, so it is false when there was no script; the other two
  // files may be absent.
  return std::remove(path_in(dir, kScriptFileName).c_str()) == 0;
}

// `script` is built from `buffer`, so the caller should keep the buffer unchanged while using it.
bool load_replay(const std::string& dir, std::vector<uint8_t>& buffer, Script& script, State& state) {
  StateLock lock(dir);
  return lock.held() && read_file(path_in(dir, kScriptFileName), buffer) &&
         script_check(buffer.data(), static_cast<uint32_t>(buffer.size()), script) && load_state_locked(dir, state);
}

std::string describe_mismatch(const Script& script, const State& state) {
  if (state.outcome == kRunning) return "no difference so far";
  // With 40 steps the valid indexes are 0 to 39, so a mismatch at 40 has no step to point at. The
  // past-end case does not use `step`; the cases that call where() need one.
  const bool past_end = state.mismatch_step >= script.header->step_count;
  const Step* step = past_end ? nullptr : &script.steps[state.mismatch_step];
  const std::string actual_switch = std::string("PnpSwitch.exe /c \"") + state.actual_guid + "\" /d \"" +
                                    state.actual_instance + "\" /e " + (state.actual_enable != 0 ? "true" : "false");
  // `actual_length` is the full length of the call, but at most kActualBytes of it are kept; a
  // longer one is shown cut, with " ..." after it.
  const uint32_t shown = state.actual_length < kActualBytes ? state.actual_length : kActualBytes;
  std::string actual_exchange = direction_word(state.actual_direction);
  if (state.actual_direction != kRead && state.actual_direction != 0) {
    actual_exchange += " of " + hex(state.actual_bytes, shown) + (shown < state.actual_length ? " ..." : "");
  }
  switch (state.mismatch) {
    case kMismatchPastEnd:
      return "the recording has ended, but the tool went on (exchange " + std::to_string(state.exchanges) +
             ", PnpSwitch run " + std::to_string(state.switches) + ")";
    case kMismatchOpenBoard:
      return where(*step) + ": the recording opens the " + board_label(step->first_board) +
             " interface, the tool opened the " + board_label(state.actual_board) + " one";
    case kMismatchNotExchange:
      return where(*step) + ": expected " + expected_text(script, *step) + ", the tool used the EC channel";
    case kMismatchNotSwitch:
    case kMismatchSwitch:
      return where(*step) + ": expected " + expected_text(script, *step) + ", the tool ran " + actual_switch;
    case kMismatchDirection:
    case kMismatchBytes: {
      std::string text =
          where(*step) + ": expected " + expected_text(script, *step) + ", the tool made " + actual_exchange;
      // A position is given only for equal lengths, which also keeps the pool index inside the
      // step's request. Bytes count from one, so i = 0 is "byte 1"; a difference beyond the kept
      // bytes adds no position.
      if (state.mismatch == kMismatchBytes && step->request_length == state.actual_length) {
        for (uint32_t i = 0; i < shown; ++i) {
          if (script.pool[step->request_offset + i] != state.actual_bytes[i]) {
            text += " (first difference at byte " + std::to_string(i + 1) + ")";
            break;
          }
        }
      }
      return text;
    }
    default:
      return "stopped";
  }
}

// At step 12 of 40 with 2 reads passed over, a running replay gives "12 of 40 steps used, 2
// unproven register reads passed over; not complete". A stopped one ends with the mismatch instead
// and is not tested for completeness.
std::string describe_progress(const Script& script, const State& state) {
  std::string text = std::to_string(state.step) + " of " + std::to_string(script.header->step_count) + " steps used";
  if (state.passed_over > 0) text += ", " + std::to_string(state.passed_over) + " unproven register reads passed over";
  if (state.outcome != kRunning) return text + "; stopped: " + describe_mismatch(script, state);
  return text + (replay_complete(script, state) ? "; complete" : "; not complete");
}

}  // namespace replay
}  // namespace sim
