// Machine set-up, the factory image, the flash primitives and the sleep bookkeeping.
#include "core/ec_machine.h"

#include <string.h>

#include "core/ec_internal.h"

namespace sim {

namespace {

// Seed of the rate faults until `set seed=N` chooses another; xorshift32 must not start at 0.
constexpr uint32_t kDefaultSeed = 0x2545F491u;

}  // namespace

bool in_main_flash(uint32_t address) { return address >= kMainStart && address < kMemorySize; }

bool in_info_memory(uint32_t address) { return address >= kInfoStart && address < kInfoEnd; }

uint8_t read_memory(const Machine& m, uint32_t address) {
  return address < kMemorySize ? m.memory[address] : static_cast<uint8_t>(0xFFu);
}

// The map holds one bit per memory byte: address 0x1234 is bit 4 of written[0x246]. Addresses past
// the modelled memory are ignored.
void set_written(Machine& m, uint32_t address, bool written) {
  if (address >= kMemorySize) return;
  const uint8_t bit = static_cast<uint8_t>(1u << (address & 7u));
  if (written) {
    m.written[address >> 3] = static_cast<uint8_t>(m.written[address >> 3] | bit);
  } else {
    m.written[address >> 3] = static_cast<uint8_t>(m.written[address >> 3] & ~bit);
  }
}

// Tells programmed from erased where the value cannot: a byte programmed with 0xFF reads like an
// erased one, yet its bit is set.
bool machine_byte_written(const Machine& m, uint32_t address) {
  if (address >= kMemorySize) return false;
  return (m.written[address >> 3] & (1u << (address & 7u))) != 0;
}

void program_flash_byte(Machine& m, uint32_t address, uint8_t value) {
  // Programming 0x3C over 0xF0 leaves 0x30, which the bootloader's read-back then reports as a
  // mismatch. The byte counts as written even so.
  m.memory[address] = static_cast<uint8_t>(m.memory[address] & value);
  set_written(m, address, true);
}

void erase_range(Machine& m, uint32_t start, uint32_t length) {
  for (uint32_t a = start; a < start + length && a < kMemorySize; ++a) {
    m.memory[a] = 0xFFu;
    set_written(m, a, false);
  }
}

void erase_main_flash(Machine& m) {
  erase_range(m, kMainStart, kMemorySize - kMainStart);
  // Without this the rejection rule would refuse a new image whose first block lies below the last
  // one accepted before the erase.
  m.bsl.next_main_address = kMainStart;
  m.counters.mass_erases++;
}

bool text_equal(const char* a, const char* b) {
  // A null equals nothing, not even another null.
  if (a == nullptr || b == nullptr) return false;
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // The loop ends at the first difference or at the end of `a`, so "ab" against "abc" compares the
  // terminator with 'c' and fails.
  return *a == *b;
}

uint32_t text_length(const char* text, uint32_t limit) {
  uint32_t n = 0;
  if (text == nullptr) return 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

uint16_t crc16_step(uint16_t crc, uint8_t byte) {
  uint32_t c = static_cast<uint32_t>(crc) ^ (static_cast<uint32_t>(byte) << 8);
  // Bits shifted above bit 15 stay in `c` but are never tested, and the final mask drops them.
  // From 0xFFFF, byte 0xFF gives 0x00FF, then eight plain shifts to 0xFF00.
  for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000u) != 0 ? (c << 1) ^ 0x1021u : c << 1;
  return static_cast<uint16_t>(c & 0xFFFFu);
}

uint16_t machine_crc16(const uint8_t* data, uint32_t length) {
  uint16_t crc = 0xFFFFu;
  for (uint32_t i = 0; i < length; ++i) crc = crc16_step(crc, data[i]);
  return crc;
}

// Goes through the flash primitive, so the target bytes must be erased first or old zero bits
// survive.
void machine_write_image(Machine& m, uint16_t major, uint16_t minor, const char* text) {
  uint8_t record[kVersionStringOffset + kVersionStringLength];
  // A short text is padded with zeros; one that fills the field has no terminator.
  memset(record, 0, sizeof record);
  record[0] = static_cast<uint8_t>(major & 0xFFu);
  record[1] = static_cast<uint8_t>(major >> 8);
  record[2] = static_cast<uint8_t>(minor & 0xFFu);
  record[3] = static_cast<uint8_t>(minor >> 8);
  const uint32_t n = text_length(text, kVersionStringLength);
  if (n > 0) memcpy(record + kVersionStringOffset, text, n);
  for (uint32_t i = 0; i < sizeof record; ++i) program_flash_byte(m, kVersionRecord + i, record[i]);
  // Low byte first, as restart_ec reads it; a vector left at 0xFFFF would make a restart end in
  // the bootloader.
  program_flash_byte(m, kResetVector, static_cast<uint8_t>(kFactoryEntryPoint & 0xFFu));
  program_flash_byte(m, kResetVector + 1u, static_cast<uint8_t>(kFactoryEntryPoint >> 8));
}

void machine_reported_version(const Machine& m, uint16_t words[2], char text[kVersionStringLength]) {
  if (m.registers.version_override != 0) {
    words[0] = m.registers.version_words[0];
    words[1] = m.registers.version_words[1];
    memcpy(text, m.registers.version_string, kVersionStringLength);
    return;
  }
  const uint8_t* record = m.memory + kVersionRecord;
  words[0] = static_cast<uint16_t>(record[0] | (record[1] << 8));
  words[1] = static_cast<uint16_t>(record[2] | (record[3] << 8));
  memcpy(text, record + kVersionStringOffset, kVersionStringLength);
}

void machine_init(Machine& m, Board board) {
  // Zeroing also closes the handle, empties the written map and turns every fault rule off (nth
  // and rate_ppm both 0).
  memset(&m, 0, sizeof m);
  m.magic = kMachineMagic;
  m.format = kMachineFormat;
  m.board = board;
  m.mode = kModeApplication;
  m.rng_state = kDefaultSeed;
  m.elevated = 1;

  m.registers.accessory_id = 0;
  m.registers.charging_status = 0;
  m.registers.internal_soc = 100;
  m.registers.external_soc = 100;

  m.bsl.vendor = 0;
  m.bsl.ci = 1;
  m.bsl.api = 1;
  m.bsl.pi = 1;
  memset(m.bsl.password, 0xFF, sizeof m.bsl.password);
  m.bsl.next_main_address = kMainStart;

  // The board model's batteries, a power pack's among them (attached), and its touch panel.
  const UlpmcBoardModel* model = ulpmc_board_model(board);
  if (model != nullptr) {
    for (const UlpmcDevice battery : model->batteries) {
      // kDeviceCount marks an empty battery slot and would index past the devices.
      if (battery != kDeviceCount) m.devices[battery].present = 1;
    }
    m.devices[kDeviceTouchPanel].present = 1;
  }
  for (uint32_t d = 0; d < kDeviceCount; ++d) m.devices[d].enabled = m.devices[d].present;

  // Must precede the image: programming only clears bits, so over the zeros left by the first
  // memset every byte would stay 0.
  memset(m.memory, 0xFF, sizeof m.memory);
  machine_write_image(m, kFactoryVersionMajor, kFactoryVersionMinor, kFactoryVersionString);
}

void restart_ec(Machine& m) {
  const uint16_t vector = static_cast<uint16_t>(m.memory[kResetVector] | (m.memory[kResetVector + 1u] << 8));
  m.bsl.unlocked = 0;
  m.bsl.info_a_unlocked = 0;
  m.bsl.reply_length = 0;
  m.bsl.last_command = 0;
  // After an erase of the vector there is no application to start, so the EC stays in its
  // bootloader. Flash contents and next_main_address survive the restart.
  m.mode = vector != 0xFFFFu ? kModeApplication : kModeBootloader;
  m.counters.resets++;
}

// Nothing waits here; the time is only added up.
void machine_sleep(Machine& m, uint32_t milliseconds) {
  m.counters.sleep_calls++;
  m.counters.slept_ms += milliseconds;
}

void machine_reset_counters(Machine& m) {
  memset(&m.counters, 0, sizeof m.counters);
  for (uint32_t k = 0; k < kFaultKindCount; ++k) {
    // Rules stay set but count afresh: one with nth 2 fires again on the second match from here.
    // The random state is kept, so rate faults continue their sequence.
    m.faults[k].seen = 0;
    m.faults[k].hits = 0;
  }
  memset(m.history, 0, sizeof m.history);
  m.history_count = 0;
}

}  // namespace sim
