// Checks the simulated EC driver (ulpmcsim.sys) under wine through the same calls ulpmcflash.exe
// makes: which interface link exists for which board, the exchange, the handle rules, how open
// faults show when wine cannot refuse an open, and the control device. Exit status 0 when every
// check holds; each failed check prints a line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ec_machine.h"
#include "simctl_ioctl.h"

namespace {

constexpr DWORD kXfer = IOCTL_XFER_ULPMC;
const wchar_t* const kPaths[] = {
    nullptr,
    ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_CORVO8),
    ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_TESSEL6),
    ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_TESSEL8),
};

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

void check_board(sim::Board board, const char* what) {
  for (uint32_t b = 1; b <= 3; ++b) {
    HANDLE device = open_path(kPaths[b]);
    const DWORD error = device == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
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
  HANDLE first = open_path(kPaths[sim::kBoardTessel6]);
  check(first != INVALID_HANDLE_VALUE, "Tessel6 interface opens");
  unsigned char reply[64] = {};
  DWORD returned = 0;
  check(read_register(first, 0x01, reply, sizeof reply, &returned) == 0 && returned == 4 && reply[0] == 1 &&
            reply[1] == 0 && reply[2] == 0 && reply[3] == 0,
        "register 0x01 answers the factory version 1.0 in 4 bytes");
  // Share mode 0: a second handle while the first is held gets nothing.
  HANDLE second = open_path(kPaths[sim::kBoardTessel6]);
  if (second != INVALID_HANDLE_VALUE) {
    check(read_register(second, 0x01, reply, sizeof reply, &returned) == ERROR_SHARING_VIOLATION,
          "a second handle's request fails with ERROR_SHARING_VIOLATION");
    CloseHandle(second);
  }
  check(CloseHandle(first) != FALSE, "close of the exchange");
  first = open_path(kPaths[sim::kBoardTessel6]);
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
    HANDLE device = open_path(kPaths[sim::kBoardCorvo8]);
    DWORD error = device == INVALID_HANDLE_VALUE ? 0xFFFFFFFFu : 0;
    if (device != INVALID_HANDLE_VALUE) {
      error = read_register(device, 0x01, reply, sizeof reply, &returned);
      CloseHandle(device);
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
  HANDLE stale = open_path(kPaths[sim::kBoardCorvo8]);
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

  // Back to no EC, so the prefix is left without an interface.
  sim::machine_init(*machine, sim::kBoardNone);
  check(upload(*machine) == 0, "upload of a machine without EC at the end");
  check_board(sim::kBoardNone, "no EC at the end");

  std::printf("driver probe: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
