// A recorded run as a flat script: every EC exchange and every PnpSwitch call the run made, in
// order, with what each got back. The replay answers the stand-in's (or the driver's) calls from
// it instead of from the EC model, and stops at the first call that differs from the recording.
//
// Written in the same freestanding subset as the EC model (no heap, no exceptions, no standard
// containers): the script is one byte buffer (header, fixed-size steps, then a pool of bytes the
// steps point into), so it can be saved as a file and uploaded to a kernel-mode driver as it is.
#pragma once

#include <stdint.h>

#include "core/answerer.h"

namespace sim {
namespace replay {

constexpr uint32_t kScriptMagic = 0x50524C55u;  // "ULRP"
constexpr uint32_t kScriptFormat = 1u;
constexpr uint32_t kStateMagic = 0x53524C55u;  // "ULRS"
constexpr uint32_t kStateFormat = 1u;

// Bounds a reader keeps to and a loader checks; the driver holds a script of at most this size.
constexpr uint32_t kMaxSteps = 20000u;
constexpr uint32_t kMaxPool = 4u * 1024u * 1024u;
constexpr uint32_t kMaxStepBytes = 1024u;  // request or reply bytes of one exchange

enum StepKind : uint32_t {
  kStepExchange = 1,  // one open of the EC interface (with its request and close when it opened)
  kStepSwitch = 2,    // one run of PnpSwitch.exe
};

enum Direction : uint32_t {
  kWrite = 1,     // bytes sent, no reply asked for
  kRead = 2,      // a reply fetched, nothing sent
  kRegister = 3,  // one register number sent, its value read in the same request
};

enum StepFlags : uint32_t {
  // A register read the log cannot prove happened (its success leaves no line): used when the tool
  // asks for it, passed over when the tool goes on with something else.
  kStepOptional = 1u,
};

struct ScriptHeader {
  uint32_t magic;
  uint32_t format;
  uint32_t step_count;
  uint32_t pool_length;
  uint32_t board;  // board whose interface answered first (0 when none did)
  uint32_t reserved[3];
};

struct Step {
  uint32_t kind;      // StepKind
  uint32_t log_line;  // line of the recording the step was read from
  uint32_t number;    // exchanges and switches counted apart, from 1
  uint32_t flags;     // StepFlags
  // Exchange.
  uint32_t direction;      // Direction
  uint32_t first_board;    // board of the first open of this exchange
  uint32_t open_attempts;  // opens the tool makes in this exchange (up to every board while probing)
  uint32_t opened;         // 1: the last open succeeds
  uint32_t ioctl_error;    // 0: the request works; else its Win32 error
  uint32_t close_error;    // 0: the close works; else its Win32 error
  uint32_t returned;       // byte count the request reports
  uint32_t request_offset;
  uint32_t request_length;
  uint32_t reply_offset;
  uint32_t reply_length;
  // Switch.
  uint32_t enable;
  uint32_t guid_offset;
  uint32_t guid_length;
  uint32_t instance_offset;
  uint32_t instance_length;
  int32_t status;  // PnpSwitch.exe's exit status
  uint32_t reserved[3];
};

enum Outcome : uint32_t {
  kRunning = 0,
  kStopped = 1,  // a call differed from the recording; the channel is dead from then on
};

enum Mismatch : uint32_t {
  kMismatchNone = 0,
  kMismatchOpenBoard,    // the tool opened another board's interface
  kMismatchNotExchange,  // the tool used the EC channel where the recording runs PnpSwitch.exe
  kMismatchDirection,    // a write where the recording reads, or the other way round
  kMismatchBytes,        // the bytes written differ
  kMismatchPastEnd,      // the tool went on after the recording ended
  kMismatchNotSwitch,    // the tool ran PnpSwitch.exe where the recording uses the EC channel
  kMismatchSwitch,       // PnpSwitch.exe got another device or direction
};

constexpr uint32_t kActualBytes = 300u;
constexpr uint32_t kActualText = 160u;

// Where a replay stands; saved beside the script and changed by every call.
struct State {
  uint32_t magic;
  uint32_t format;
  uint32_t step;         // next step to use
  uint32_t attempt;      // opens made so far in that step
  uint32_t handle_open;  // an exchange is open
  uint32_t outcome;      // Outcome
  uint32_t mismatch;     // Mismatch
  uint32_t mismatch_step;
  uint32_t exchanges;  // exchanges begun (opens that begin a step), counted from 1
  uint32_t switches;
  uint32_t actual_direction;  // what the tool did at the mismatch
  uint32_t actual_board;
  uint32_t actual_enable;
  uint32_t actual_length;  // bytes it wrote (actual_bytes holds the first kActualBytes)
  uint8_t actual_bytes[kActualBytes];
  char actual_guid[kActualText];
  char actual_instance[kActualText];
  uint32_t passed_over;  // optional steps the tool did not ask for
};

// A loaded script: the header and pointers into the one buffer. Valid only after script_check.
struct Script {
  const ScriptHeader* header;
  const Step* steps;
  const uint8_t* pool;
};

// Checks a script buffer (magic, format, bounds of every step's bytes) and points `script` into
// it. False for anything that is not a whole, consistent script.
bool script_check(const uint8_t* buffer, uint32_t length, Script& script);

void state_init(State& state);

// The channel calls. Each returns 0 or the Win32 error the call fails with.
uint32_t replay_open(const Script& script, State& state, uint32_t board);
uint32_t replay_ioctl(const Script& script, State& state, const uint8_t* in, uint32_t in_length, uint8_t* out,
                      uint32_t out_capacity, uint32_t* bytes_returned);
uint32_t replay_close(const Script& script, State& state);

// One run of PnpSwitch.exe; returns the exit status it gives.
int32_t replay_switch(const Script& script, State& state, const char* class_guid, const char* instance_path,
                      bool enable);

// The exit status PnpSwitch.exe gives once the replay has stopped.
constexpr int32_t kStoppedSwitchStatus = 1;

// True when every step that is not optional has been used and nothing differed.
bool replay_complete(const Script& script, const State& state);

// A replay as the answerer of the simulated world (core/answerer.h): the calls above on one script
// and its state.
struct Replay {
  Script script;
  State* state;
  // SIM_EVERY_BOARD where every interface path reaches the replay and its opens decide (the Linux
  // stand-in). Else the one board whose interface has a link (the kernel-mode driver; 0 for none):
  // the opens the recording shows on the other boards never reach the replay, so they are counted
  // as the recording shows them before the next call that does.
  uint32_t linked_board;
};

// `replay` answers through the returned answerer for as long as it lives.
sim_answerer replay_answerer(Replay& replay);

}  // namespace replay
}  // namespace sim
