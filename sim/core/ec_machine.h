// The simulated machine: the EC (application firmware and bootloader with its memory), the
// Windows devices that PnpSwitch.exe switches, and the fault plan that makes failures happen on
// demand. Written in a freestanding subset (no heap, no exceptions, no RTTI, no standard
// containers, fixed-size arrays) so that the same source also builds into a kernel-mode driver.
// The whole state is one plain struct, so it can be saved as bytes and copied across a driver's
// control path as it is.
#pragma once

#include <stdint.h>

#include "ulpmc_interface.h"

namespace sim {

constexpr uint32_t kMachineMagic = 0x4D504C55u;  // "ULPM"
constexpr uint32_t kMachineFormat = 3u;

// Board models and the devices PnpSwitch.exe knows, with the product's numbers and names.
using Board = ::UlpmcBoard;
using ::kBoardNone;
#define SIM_BOARD_CONSTANT(constant, ...) using ::kBoard##constant;
ULPMC_BOARD_MODELS(SIM_BOARD_CONSTANT)
#undef SIM_BOARD_CONSTANT
using Device = ::UlpmcDevice;
using ::kDeviceBattery0;
using ::kDeviceBattery1;
using ::kDeviceBattery2;
using ::kDeviceCount;
using ::kDeviceTouchPanel;

enum EcMode : uint32_t {
  kModeApplication = 0,
  kModeBootloader = 1,
};

// Memory map of the EC (MSP430 5xx family): the first 128 KiB of its 20-bit address space, with
// main flash from 0x8000 to the end, as on the family's larger parts.
constexpr uint32_t kMemorySize = 0x20000u;
constexpr uint32_t kPmmCtl0 = 0x0120u;    // power management control; 0xA504 restarts the EC
constexpr uint32_t kInfoStart = 0x1800u;  // information memory D, C, B, A (128 bytes each)
constexpr uint32_t kInfoEnd = 0x1A00u;    // exclusive
constexpr uint32_t kInfoSegmentSize = 0x80u;
constexpr uint32_t kInfoA = 0x1980u;      // information segment A: lock-protected
constexpr uint32_t kMainStart = 0x8000u;  // main flash up to the end of the address space
constexpr uint32_t kMainSegmentSize = 0x200u;
constexpr uint32_t kVectorStart = 0xFFE0u;  // interrupt vectors; the TI password rule reads them
constexpr uint32_t kResetVector = 0xFFFEu;

// Where an application image carries its version: two little-endian words, then a 32-byte text
// padded with zero bytes. The application answers registers 0x01 and 0xCC from here.
constexpr uint32_t kVersionRecord = 0x8000u;
constexpr uint32_t kVersionStringOffset = 4u;
constexpr uint32_t kVersionStringLength = ULPMC_VERSION_STRING_REPLY_LENGTH;

// The factory image machine_init puts into flash.
constexpr uint16_t kFactoryVersionMajor = 1u;
constexpr uint16_t kFactoryVersionMinor = 0u;
constexpr const char* kFactoryVersionString = "FACTORY";
constexpr uint16_t kFactoryEntryPoint = 0x8024u;  // right after the version record

// Core buffer of the bootloader (TI: 260 bytes); longer packets are refused with 0x54.
constexpr uint32_t kBslBufferSize = 260u;

// The devices' class GUIDs, as they stand on PnpSwitch.exe's command line.
constexpr const char* kBatteryClassGuid = ULPMC_BATTERY_CLASS;
constexpr const char* kHidClassGuid = ULPMC_HID_CLASS;

enum FaultKind : uint32_t {
  // EC channel (driver) faults; they count exchanges, i.e. opens of this machine's interface.
  kFaultInterfaceAbsent = 0,  // the interface path does not exist (open fails, ERROR_FILE_NOT_FOUND)
  kFaultOpenRefused,          // the open is refused with the error code `value` (default 5)
  kFaultIoctlFailure,         // DeviceIoControl fails with the error code `value` (default 31)
  kFaultCloseFailure,         // CloseHandle fails with the error code `value` (default 6)
  kFaultShortReply,           // the reply is cut to `value` bytes
  // Bootloader protocol faults; they count bootloader packets (optionally of one `command`).
  kFaultAckByte,       // the reply's acknowledgement byte is `value` (default 0x55) instead of 0x00
  kFaultBadCrc,        // the reply frame's CRC is corrupted
  kFaultBadHeader,     // the reply frame's header byte is `value` (default 0x00) instead of 0x80
  kFaultMessageCode,   // the packet is answered 3B `value` and its command left undone
  kFaultWriteDropped,  // CMD_RX_DATA_BLOCK is acknowledged as done but nothing is written
  kFaultFlashBitFlip,  // one bit of the block just written flips (bit number `value` of the block)
  kFaultKindCount
};

// One fault of the plan. A matching exchange is hit when it is the `nth` to `nth + times - 1`
// match (counted from 1, nth 0 = never by count), or by chance at `rate_ppm` per million.
struct FaultRule {
  uint32_t nth;
  uint32_t times;
  uint32_t rate_ppm;
  uint32_t value;
  uint32_t command;  // bootloader faults: only packets of this command byte (0 = any)
  uint32_t seen;     // matching exchanges so far
  uint32_t hits;     // how often the fault fired
};

struct DeviceState {
  uint32_t present;
  uint32_t enabled;
  int32_t disable_status;    // exit status PnpSwitch.exe gives when asked to disable (0 = works)
  int32_t enable_status;     // the same for enabling
  uint32_t enable_refusals;  // when not 0: only this many enablings get enable_status, then it works
};

struct SwitchEvent {
  uint32_t device;  // Device, or kDeviceCount for a device the machine does not know
  uint32_t enable;  // 1 enable, 0 disable
  int32_t status;   // exit status PnpSwitch.exe gave
};
constexpr uint32_t kSwitchHistorySize = 64u;  // event i is history[i % 64]: the latest 64 stay

// Application side: the status registers the EC firmware answers.
struct AppRegisters {
  uint16_t accessory_id;      // 0x09, 1 = power pack attached
  uint16_t charging_status;   // 0x0F, bit 9 = power pack holds a battery
  uint16_t internal_soc;      // 0x29, low byte in percent
  uint16_t external_soc;      // 0x33, low byte in percent
  uint32_t version_override;  // 1: 0x01 and 0xCC answer the values below instead of the image's
  uint16_t version_words[2];
  char version_string[kVersionStringLength];
};

struct BootloaderState {
  uint32_t unlocked;
  uint8_t vendor;  // VENDOR byte of CMD_TX_BSL_VERSION (0, 1 or 2)
  uint8_t ci;
  uint8_t api;
  uint8_t pi;
  uint8_t password[32];
  uint32_t password_from_vectors;  // 1: TI's rule, the password is the vector area 0xFFE0-0xFFFF
  uint32_t vendor_version;         // data byte of the last CMD_VENDOR_VERSION, 0 if none
  uint32_t reject_rule;            // 1: the vendor checks (codes 0x09 and 0x0A) are applied
  uint32_t next_main_address;      // lowest main-flash address the next block may start at
  uint8_t reply[264];              // the frame the next read delivers
  uint32_t reply_length;
  uint32_t last_command;     // command byte of the packet being answered
  uint32_t info_a_unlocked;  // 1 after CMD_UNLOCK_LOCK_INFO (0x13) toggled the lock off
};

struct Counters {
  uint32_t exchanges;  // opens of this machine's interface, failed ones included
  uint32_t ioctls;
  uint32_t bsl_entries;  // 0xF0 bytes received
  uint32_t bsl_packets;
  uint32_t resets;  // restarts through PMMCTL0
  uint32_t mass_erases;
  uint32_t blocks_written;
  uint32_t sleep_calls;
  uint64_t slept_ms;
};

struct Machine {
  uint32_t magic;
  uint32_t format;
  uint32_t board;            // Board
  uint32_t mode;             // EcMode
  uint32_t virtual_clock;    // 1: Sleep only adds to counters.slept_ms
  uint32_t handle_open;      // an exchange is in progress
  uint32_t rng_state;        // xorshift32 state for rate faults, seeded by `set seed=N`
  uint32_t exchange_faults;  // bit per FaultKind decided at open for the current exchange
  AppRegisters registers;
  BootloaderState bsl;
  DeviceState devices[kDeviceCount];
  SwitchEvent history[kSwitchHistorySize];
  uint32_t history_count;
  FaultRule faults[kFaultKindCount];
  Counters counters;
  uint8_t memory[kMemorySize];
  uint8_t written[kMemorySize / 8];  // bit per byte programmed since its last erase
  uint32_t elevated;                 // 1: the user runs the tool with administrator rights (the default)
};

// Fresh machine of a board model: application running the given factory image version,
// bootloader vendor byte 0, batteries charged, every device of the board present and enabled.
void machine_init(Machine& m, Board board);

// Sleep bookkeeping; the caller sleeps for real unless m.virtual_clock is set.
void machine_sleep(Machine& m, uint32_t milliseconds);

// Writes an application image carrying this version into erased flash: the version record at
// 0x8000 and a reset vector pointing behind it. machine_init uses it for the factory image.
void machine_write_image(Machine& m, uint16_t major, uint16_t minor, const char* text);

// What registers 0x01 and 0xCC answer right now (the override, else the image's record).
void machine_reported_version(const Machine& m, uint16_t words[2], char text[kVersionStringLength]);

// The bootloader's CRC (CRC-16-CCITT, polynomial 0x1021, initial value 0xFFFF).
uint16_t machine_crc16(const uint8_t* data, uint32_t length);

// Whether the byte at `address` was programmed since its last erase.
bool machine_byte_written(const Machine& m, uint32_t address);

// Zeroes the counters, the faults' seen and hit counts and the switch history.
void machine_reset_counters(Machine& m);

}  // namespace sim
