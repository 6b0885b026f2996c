// Result codes of the system's operations, with the values that reach the process exit code.
// Operations return a signed 32-bit result; 0 is success.
#pragma once

#include <cstdint>

enum ResultCode : std::int32_t {
  kResultSuccess = 0,
  // The bootloader reported an error or sent a malformed frame, a block failed, the reset packet
  // was not sent or the EC did not start the new firmware; or the firmware text cannot be walked.
  kResultBootloaderError = 1,
  kResultDriverVersionUnreadable = 3,  // the version of the EC driver file cannot be read
  kResultFileNotLoaded = 4,            // the firmware file cannot be loaded
  // An EC write or read exchange failed; as exit code: the EC firmware version cannot be read,
  // or the EC driver is older than required.
  kResultEcExchangeFailed = 5,
  kResultPacketNotBuilt = 6,        // more than 240 data bytes for a packet, or a failed walk step
  kResultChannelGaveUp = 7,         // the EC channel failed four times in a row
  kResultDevicesNotReady = 8,       // battery readiness failed, or a device could not be disabled
  kResultFirmwareRejected = 9,      // the bootloader rejected the firmware (0x09 or 0x0A)
  kResultFirmwareTextInvalid = 10,  // not "@8000" at the start, beyond 0xFFFFF, or no reset vector
};
