// Checks the simulated EC driver (ulpmcsim.sys) under wine through the same calls ulpmcflash.exe
// makes: which interface link exists for which board, the exchange, the handle rules, how open
// faults show when wine cannot refuse an open, the control device, and a replay loaded into the
// driver. Exit status 0 when every check holds; each failed check prints a line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ec_machine.h"
#include "replay/replay_script.h"
#include "simctl_ioctl.h"

namespace {

constexpr DWORD kXfer = IOCTL_XFER_ULPMC;

int checks = 0;
int failures = 0;

void check(bool ok, const char* what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("FAILED: %s\n", what);
  }
}

HANDLE open_path(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The EC interface path the tool opens for a board.
const wchar_t* interface_path(uint32_t board) { return ulpmc_board_model(board)->interface_path; }

// DeviceIoControl on the control device; returns the error code (0 on success).
DWORD control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  HANDLE device = open_path(SIMCTL_USER_PATH);
  if (device == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD count = 0;
  const BOOL ok = DeviceIoControl(device, code, const_cast<void*>(in), in_size, out, out_size, &count, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(device);
  if (returned != nullptr) *returned = count;
  return error;
}

DWORD upload(const sim::Machine& machine) {
  return control(IOCTL_SIMCTL_UPLOAD, &machine, sizeof machine, nullptr, 0, nullptr);
}

bool download(sim::Machine& machine) {
  DWORD returned = 0;
  return control(IOCTL_SIMCTL_DOWNLOAD, nullptr, 0, &machine, sizeof machine, &returned) == 0 &&
         returned == sizeof machine;
}

// One register read on an open handle; the error code, the reply in `reply`.
DWORD read_register(HANDLE device, unsigned char reg, unsigned char* reply, DWORD size, DWORD* returned) {
  *returned = 0;
  if (!DeviceIoControl(device, kXfer, &reg, 1, reply, size, returned, nullptr)) return GetLastError();
  return 0;
}

// Waits until the driver has seen the close of the machine's handle. Wine's CloseHandle returns
// before the driver gets IRP_MJ_CLOSE, so without the wait the next open can reach the driver
// while the machine still holds the closed handle, and be refused as a second one. Under a replay
// the machine underneath holds no handle, so there is nothing to wait for.
void wait_until_closed() {
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  for (int tries = 0; tries < 500; ++tries) {
    if (!download(*machine) || machine->handle_open == 0) return;
    Sleep(10);
  }
}

void close_ec(HANDLE device) {
  CloseHandle(device);
  wait_until_closed();
}

void check_board(sim::Board board, const char* what) {
  for (uint32_t b = 1; b <= ULPMC_BOARD_COUNT; ++b) {
    HANDLE device = open_path(interface_path(b));
    const DWORD error = device == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (device != INVALID_HANDLE_VALUE) close_ec(device);
    char line[160];
    std::snprintf(line, sizeof line, "%s: path of board %u %s", what, b, b == board ? "opens" : "is absent (error 2)");
    check(b == board ? error == 0 : error == ERROR_FILE_NOT_FOUND, line);
  }
}

int32_t switch_device(const char* guid, const char* path, uint32_t enable, DWORD* error) {
  simctl_switch_request request = {};
  request.enable = enable;
  std::snprintf(request.class_guid, sizeof request.class_guid, "%s", guid);
  std::snprintf(request.instance_path, sizeof request.instance_path, "%s", path);
  int32_t status = -1;
  DWORD returned = 0;
  *error = control(IOCTL_SIMCTL_SWITCH, &request, sizeof request, &status, sizeof status, &returned);
  return status;
}

// A replay script built by hand, as `ulpmc-sim replay` lays one out.
class ScriptBuilder {
 public:
  void exchange(uint32_t first_board, uint32_t attempts, uint32_t direction, std::vector<uint8_t> request,
                std::vector<uint8_t> reply) {
    sim::replay::Step step = {};
    step.kind = sim::replay::kStepExchange;
    step.first_board = first_board;
    step.open_attempts = attempts;
    step.opened = 1;
    step.direction = direction;
    step.returned = static_cast<uint32_t>(reply.size());
    step.request_offset = add(request);
    step.request_length = static_cast<uint32_t>(request.size());
    step.reply_offset = add(reply);
    step.reply_length = static_cast<uint32_t>(reply.size());
    push(step);
  }
  void switch_run(const char* guid, const char* instance, uint32_t enable, int32_t status) {
    sim::replay::Step step = {};
    step.kind = sim::replay::kStepSwitch;
    step.enable = enable;
    step.guid_offset = add(std::vector<uint8_t>(guid, guid + std::strlen(guid)));
    step.guid_length = static_cast<uint32_t>(std::strlen(guid));
    step.instance_offset = add(std::vector<uint8_t>(instance, instance + std::strlen(instance)));
    step.instance_length = static_cast<uint32_t>(std::strlen(instance));
    step.status = status;
    push(step);
  }
  std::vector<uint8_t> bytes() const {
    sim::replay::ScriptHeader header = {};
    header.magic = sim::replay::kScriptMagic;
    header.format = sim::replay::kScriptFormat;
    header.step_count = static_cast<uint32_t>(steps_.size());
    header.pool_length = static_cast<uint32_t>(pool_.size());
    header.board = 3;
    std::vector<uint8_t> out(sizeof header + steps_.size() * sizeof(sim::replay::Step) + pool_.size());
    std::memcpy(out.data(), &header, sizeof header);
    if (!steps_.empty()) std::memcpy(out.data() + sizeof header, steps_.data(), steps_.size() * sizeof steps_[0]);
    if (!pool_.empty()) std::memcpy(out.data() + out.size() - pool_.size(), pool_.data(), pool_.size());
    return out;
  }

 private:
  uint32_t add(const std::vector<uint8_t>& bytes) {
    const uint32_t offset = static_cast<uint32_t>(pool_.size());
    pool_.insert(pool_.end(), bytes.begin(), bytes.end());
    return offset;
  }
  void push(sim::replay::Step step) {
    step.log_line = static_cast<uint32_t>(steps_.size() + 1);
    step.number = static_cast<uint32_t>(steps_.size() + 1);
    steps_.push_back(step);
  }
  std::vector<sim::replay::Step> steps_;
  std::vector<uint8_t> pool_;
};

DWORD load_replay(const std::vector<uint8_t>& script) {
  return control(IOCTL_SIMCTL_REPLAY_LOAD, script.data(), static_cast<DWORD>(script.size()), nullptr, 0, nullptr);
}

DWORD replay_state(sim::replay::State& state) {
  DWORD returned = 0;
  const DWORD error = control(IOCTL_SIMCTL_REPLAY_STATE, nullptr, 0, &state, sizeof state, &returned);
  return error == 0 && returned != sizeof state ? ERROR_BAD_LENGTH : error;
}

// One request on a fresh handle of the Tessel8/10 interface; the error code.
DWORD tessel8_request(const std::vector<uint8_t>& in, unsigned char* reply, DWORD size, DWORD* returned) {
  HANDLE device = open_path(interface_path(sim::kBoardTessel8));
  if (device == INVALID_HANDLE_VALUE) return GetLastError();
  *returned = 0;
  const BOOL ok = DeviceIoControl(device, kXfer, const_cast<uint8_t*>(in.data()), static_cast<DWORD>(in.size()), reply,
                                  size, returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(device);
  return error;
}

// A replay in the driver, with the Corvo8 machine loaded underneath: the recording probes the
// Corvo8 and Tessel6 interfaces, reads a register on Tessel8/10, runs PnpSwitch.exe once and
// writes two bytes.
void check_replay() {
  ScriptBuilder builder;
  builder.exchange(1, 3, sim::replay::kRegister, {0x01}, {0x02, 0x05, 0x00, 0x00});
  builder.switch_run("{guid}", "ACPI\\X\\1", 0, 5);
  builder.exchange(3, 1, sim::replay::kWrite, {0xAA, 0xBB}, {});
  const std::vector<uint8_t> script = builder.bytes();

  std::unique_ptr<sim::replay::State> state(new sim::replay::State());
  check(replay_state(*state) == ERROR_NO_DATA, "no replay state before a script is loaded");
  std::vector<uint8_t> bad = script;
  bad[0] ^= 0xFF;
  check(load_replay(bad) == ERROR_INVALID_DATA, "a script without the magic is refused");
  bad = script;
  bad.pop_back();
  check(load_replay(bad) == ERROR_INVALID_DATA, "a cut script is refused");
  check(load_replay(std::vector<uint8_t>(SIMCTL_MAX_SCRIPT + 1, 0)) == ERROR_BAD_LENGTH,
        "a script above the driver's bound is refused with ERROR_BAD_LENGTH");
  ScriptBuilder two_boards;
  two_boards.exchange(2, 1, sim::replay::kRead, {}, {0x00});
  two_boards.exchange(3, 1, sim::replay::kRead, {}, {0x00});
  check(load_replay(two_boards.bytes()) == ERROR_NOT_SUPPORTED, "a script opening two boards is refused");
  check_board(sim::kBoardCorvo8, "refused scripts leave the machine's link");

  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  check(download(*machine), "download of the machine before the replay");
  check(load_replay(script) == 0, "a replay script loads");
  check_board(sim::kBoardTessel8, "replay of a Tessel8/10 recording");
  // check_board opened and closed the Tessel8/10 interface, which used the first exchange.
  check(load_replay(script) == 0, "a replay script loads again, with a fresh state");
  unsigned char reply[16] = {};
  DWORD returned = 0;
  check(tessel8_request({0x01}, reply, sizeof reply, &returned) == 0 && returned == 4 && reply[0] == 2 && reply[1] == 5,
        "the recorded register read answers the recorded bytes");
  check(
      replay_state(*state) == 0 && state->step == 1 && state->exchanges == 1 && state->outcome == sim::replay::kRunning,
      "the probing opens of the unlinked boards were counted in the first exchange");
  DWORD error = 0;
  check(switch_device("{guid}", "ACPI\\X\\1", 0, &error) == 5 && error == 0,
        "the switch request answers the recorded status");
  check(tessel8_request({0xAA, 0xBC}, nullptr, 0, &returned) == ERROR_GEN_FAILURE,
        "a write that differs from the recording fails");
  check(replay_state(*state) == 0 && state->outcome == sim::replay::kStopped &&
            state->mismatch == sim::replay::kMismatchBytes && state->mismatch_step == 2 && state->actual_length == 2 &&
            state->actual_bytes[1] == 0xBC,
        "the state names the differing exchange and the bytes written");
  check(tessel8_request({0xAA, 0xBB}, nullptr, 0, &returned) == ERROR_FILE_NOT_FOUND,
        "after a mismatch the channel is dead");

  check(load_replay(script) == 0, "the script loads once more");
  check(tessel8_request({0x01}, reply, sizeof reply, &returned) == 0 &&
            switch_device("{guid}", "ACPI\\X\\1", 0, &error) == 5 &&
            tessel8_request({0xAA, 0xBB}, nullptr, 0, &returned) == 0,
        "the recorded calls replay");
  sim::replay::Script parsed = {};
  check(replay_state(*state) == 0 &&
            sim::replay::script_check(script.data(), static_cast<uint32_t>(script.size()), parsed) &&
            sim::replay::replay_complete(parsed, *state) && state->exchanges == 2 && state->switches == 1,
        "the replay is complete");
  check(control(IOCTL_SIMCTL_REPLAY_DROP, nullptr, 0, nullptr, 0, nullptr) == 0, "the replay drops");
  check(replay_state(*state) == ERROR_NO_DATA, "no replay state after the drop");
  std::unique_ptr<sim::Machine> seen(new sim::Machine());
  check(download(*seen) && seen->board == machine->board && seen->counters.exchanges == machine->counters.exchanges &&
            seen->history_count == machine->history_count,
        "the replay left the machine alone");
  check_board(static_cast<sim::Board>(machine->board), "the machine's link after the replay");
}

}  // namespace

int main() {
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  std::unique_ptr<sim::Machine> seen(new sim::Machine());

  // No EC: none of the three interface paths exists.
  sim::machine_init(*machine, sim::kBoardNone);
  check(upload(*machine) == 0, "upload of a machine without EC");
  check_board(sim::kBoardNone, "no EC");

  // A Tessel6 machine: only its path, answering the version register.
  sim::machine_init(*machine, sim::kBoardTessel6);
  check(upload(*machine) == 0, "upload of a Tessel6 machine");
  check_board(sim::kBoardTessel6, "Tessel6");
  HANDLE first = open_path(interface_path(sim::kBoardTessel6));
  check(first != INVALID_HANDLE_VALUE, "Tessel6 interface opens");
  unsigned char reply[64] = {};
  DWORD returned = 0;
  check(read_register(first, 0x01, reply, sizeof reply, &returned) == 0 && returned == 4 && reply[0] == 1 &&
            reply[1] == 0 && reply[2] == 0 && reply[3] == 0,
        "register 0x01 answers the factory version 1.0 in 4 bytes");
  // Share mode 0: a second handle while the first is held gets nothing.
  HANDLE second = open_path(interface_path(sim::kBoardTessel6));
  if (second != INVALID_HANDLE_VALUE) {
    check(read_register(second, 0x01, reply, sizeof reply, &returned) == ERROR_SHARING_VIOLATION,
          "a second handle's request fails with ERROR_SHARING_VIOLATION");
    CloseHandle(second);
  }
  check(CloseHandle(first) != FALSE, "close of the exchange");
  wait_until_closed();
  first = open_path(interface_path(sim::kBoardTessel6));
  check(first != INVALID_HANDLE_VALUE && read_register(first, 0x01, reply, sizeof reply, &returned) == 0,
        "a new exchange after the close");
  if (first != INVALID_HANDLE_VALUE) CloseHandle(first);

  // Open faults: wine cannot refuse the open, so the refusal's code fails the handle's request.
  sim::machine_init(*machine, sim::kBoardCorvo8);
  check(upload(*machine) == 0, "upload of a Corvo8 machine");
  check_board(sim::kBoardCorvo8, "Corvo8 after Tessel6");
  machine->faults[sim::kFaultOpenRefused] = sim::FaultRule{1, 1, 0, 5, 0, 0, 0};
  machine->faults[sim::kFaultIoctlFailure] = sim::FaultRule{2, 1, 0, 0, 0, 0, 0};
  machine->faults[sim::kFaultShortReply] = sim::FaultRule{3, 1, 0, 2, 0, 0, 0};
  machine->faults[sim::kFaultCloseFailure] = sim::FaultRule{4, 1, 0, 0, 0, 0, 0};
  check(upload(*machine) == 0, "upload of a Corvo8 machine with channel faults");
  const DWORD expected[] = {ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE, 0, 0, 0};
  const DWORD expected_count[] = {0, 0, 2, 4, 4};
  for (int exchange = 0; exchange < 5; ++exchange) {
    HANDLE device = open_path(interface_path(sim::kBoardCorvo8));
    DWORD error = device == INVALID_HANDLE_VALUE ? 0xFFFFFFFFu : 0;
    if (device != INVALID_HANDLE_VALUE) {
      error = read_register(device, 0x01, reply, sizeof reply, &returned);
      close_ec(device);
    }
    char line[160];
    std::snprintf(line, sizeof line, "exchange %d: error %lu (want %lu), %lu bytes (want %lu)", exchange + 1,
                  static_cast<unsigned long>(error), static_cast<unsigned long>(expected[exchange]),
                  static_cast<unsigned long>(returned), static_cast<unsigned long>(expected_count[exchange]));
    check(error == expected[exchange] && returned == expected_count[exchange], line);
  }
  check(download(*seen), "download of the machine");
  check(seen->counters.exchanges == 5 && seen->counters.ioctls == 4, "the machine counted 5 exchanges and 4 requests");
  check(seen->faults[sim::kFaultCloseFailure].hits == 1 && seen->handle_open == 0,
        "the close fault fired (CloseHandle cannot show it under wine) and no handle is left");

  // An upload drops the handles of the machine it replaces.
  HANDLE stale = open_path(interface_path(sim::kBoardCorvo8));
  check(upload(*machine) == 0, "upload while a handle is open");
  if (stale != INVALID_HANDLE_VALUE) {
    check(read_register(stale, 0x01, reply, sizeof reply, &returned) == ERROR_INVALID_HANDLE,
          "a handle of the replaced machine fails with ERROR_INVALID_HANDLE");
    CloseHandle(stale);
  }

  // Uploads the driver must refuse leave the machine as it was.
  check(control(IOCTL_SIMCTL_UPLOAD, machine.get(), sizeof(sim::Machine) - 1, nullptr, 0, nullptr) == ERROR_BAD_LENGTH,
        "an upload of the wrong size is refused with ERROR_BAD_LENGTH");
  std::unique_ptr<sim::Machine> bad(new sim::Machine(*machine));
  bad->magic = 0;
  check(upload(*bad) == ERROR_INVALID_DATA, "an upload without the magic is refused");
  *bad = *machine;
  bad->board = 7;
  check(upload(*bad) == ERROR_INVALID_DATA, "an upload of an unknown board is refused");
  *bad = *machine;
  bad->bsl.reply_length = 100000;
  check(upload(*bad) == ERROR_INVALID_DATA, "an upload with an oversized pending reply is refused");
  check(download(*seen) && seen->board == sim::kBoardCorvo8, "the refused uploads changed nothing");

  // Device switching as PnpSwitch.exe asks for it.
  DWORD error = 0;
  check(switch_device(sim::kBatteryClassGuid, ULPMC_BATTERY0_INSTANCE, 0, &error) == 0 && error == 0,
        "battery 0 disables");
  check(download(*seen) && seen->devices[sim::kDeviceBattery0].enabled == 0 && seen->history_count == 1,
        "battery 0 is disabled and the switch recorded");
  check(switch_device(sim::kBatteryClassGuid, ULPMC_BATTERY2_INSTANCE, 1, &error) == 2 && error == 0,
        "a battery the Corvo8 lacks answers 2");
  simctl_switch_request unterminated;
  std::memset(&unterminated, 'x', sizeof unterminated);
  int32_t status = 0;
  check(control(IOCTL_SIMCTL_SWITCH, &unterminated, sizeof unterminated, &status, sizeof status, nullptr) ==
            ERROR_INVALID_PARAMETER,
        "a switch request with unterminated texts is refused");

  check_replay();

  // Back to no EC, so the prefix is left without an interface.
  sim::machine_init(*machine, sim::kBoardNone);
  check(upload(*machine) == 0, "upload of a machine without EC at the end");
  check_board(sim::kBoardNone, "no EC at the end");

  std::printf("driver probe: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
