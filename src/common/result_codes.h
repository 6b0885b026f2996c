// Result codes of the system's operations, with the values that reach the process exit code.
// Operations return a signed 32-bit result; 0 is success.
#pragma once

#include <cstdint>

enum ResultCode : std::int32_t {
  kResultSuccess = 0,
  // The update failed: the bootloader reported an error or sent a malformed answer, a block
  // failed, the reset packet was not sent, or the EC did not start the new firmware; for /v, the
  // EC runs its bootloader.
  kResultUpdateFailed = 1,
  // The command line cannot be carried out: an argument that is no option, or /f or /n without
  // the value after it. Nothing is touched.
  kResultCommandLineInvalid = 2,
  kResultDriverVersionUnreadable = 3,  // the version of the EC driver file cannot be read
  // The firmware file cannot be loaded (nor, on Windows, the command line that names it).
  kResultFileNotLoaded = 4,
  // The EC or its driver cannot be used: an EC exchange failed (the version cannot be read), or
  // the driver is older than required.
  kResultEcOrDriverUnusable = 5,
  kResultPacketNotBuilt = 6,  // more than 240 data bytes for a packet
  kResultChannelGaveUp = 7,   // the EC channel failed four times in a row
  // The machine may not be flashed now: battery readiness failed, a device could not be disabled,
  // no administrator rights, or another run holds the EC.
  kResultMachineNotReady = 8,
  kResultFirmwareRejected = 9,  // the bootloader rejected the firmware (0x09 or 0x0A)
  // The firmware text may not be flashed: not "@8000" at the start, not TI-TXT, beyond 0xFFFFF,
  // information segment A, a byte given twice differently, or no reset vector.
  kResultFirmwareTextInvalid = 10,
  // The EC was flashed, but a device switched off for it could not be enabled again; the record
  // of disabled devices keeps it for the next run.
  kResultDevicesLeftDisabled = 11,
};
