// The EC's bootloader: the MSP430 5xx/6xx BSL protocol with the vendor's additions.
//
// Frames: request 80 LL LH <core> CKL CKH; reply: acknowledgement byte, then 80 LL LH <core>
// CKL CKH, kept in bsl.reply until the next read. A request the interface refuses gets a single
// error byte instead: 0x51 header not 0x80, 0x53 length field 0, 0x54 core longer than the
// 260-byte buffer, 0x52 CRC wrong or the packet shorter than its length field says.
//
// Commands (P = needs the password first, else 3B 04):
//   0x10 RX_DATA_BLOCK P   flash bits only go from 1 to 0; read-back mismatch 3B 01; the word
//                          0xA504 at 0x0120 (PMMCTL0) restarts the EC without a reply
//   0x11 RX_PASSWORD       32 bytes; wrong: main flash mass-erased, 3B 05
//   0x12 ERASE_SEGMENT P   the 128-byte information or 512-byte main segment holding the
//                          address; any other address erases nothing and answers 3B 00
//   0x13 UNLOCK_LOCK_INFO P toggles the lock of information segment A
//   0x15 MASS_ERASE        main flash only; needs no password (as TI's BSL)
//   0x16 CRC_CHECK P       3A CRC-lo CRC-hi over memory; addresses beyond 0xFFFF read 0xFF
//   0x18 TX_DATA_BLOCK P   3A and up to 256 bytes of memory; longer 3B 08
//   0x19 TX_BSL_VERSION    3A VENDOR CI API PI
//   0x1A TX_BUFFER_SIZE    3A 04 01 (260)
//   0x1B RX_DATA_BLOCK_FAST P as 0x10, without a reply
//   0x1C VENDOR_VERSION P  one data byte, stored; only a vendor BSL (VENDOR != 0) knows it
//   anything else, or a core too short for its address and data: 3B 07
// Information segment A stays locked until 0x13: an erase or write touching it answers 3B 04.
//
// Vendor rejection rule (bsl.reject_rule, on by default for a vendor BSL): a CMD_RX_DATA_BLOCK
// into main flash below bsl.next_main_address (the start of the last block accepted there since
// the last erase) answers 3B 0A "Incorrect FW RX order"; the same block sent again after a lost
// reply is accepted; a block not lying wholly inside main flash or information memory
// (the PMMCTL0 reset word aside) answers 3B 09 "Invalid FW". Outside flash, without the rule,
// writes land in RAM (not recorded as programmed); the BSL area 0x1000-0x17FF and addresses
// beyond 0xFFFF keep nothing and fail the read-back.
#include <string.h>

#include "core/ec_internal.h"
#include "core/ec_faults.h"
#include "core/ec_machine.h"

namespace sim {

namespace {

constexpr uint8_t kHeader = 0x80u;
constexpr uint8_t kAckOk = 0x00u;
constexpr uint8_t kErrHeader = 0x51u;
constexpr uint8_t kErrChecksum = 0x52u;
constexpr uint8_t kErrSizeZero = 0x53u;
constexpr uint8_t kErrSizeExceeds = 0x54u;
constexpr uint8_t kErrUnknown = 0x55u;

constexpr uint8_t kData = 0x3Au;
constexpr uint8_t kMessage = 0x3Bu;

constexpr uint8_t kMsgOk = 0x00u;
constexpr uint8_t kMsgWriteCheckFailed = 0x01u;
constexpr uint8_t kMsgLocked = 0x04u;
constexpr uint8_t kMsgPasswordError = 0x05u;
constexpr uint8_t kMsgUnknownCommand = 0x07u;
constexpr uint8_t kMsgLengthExceeds = 0x08u;
constexpr uint8_t kMsgInvalidFw = 0x09u;
constexpr uint8_t kMsgWrongOrder = 0x0Au;

constexpr uint8_t kCmdRxDataBlock = 0x10u;
constexpr uint8_t kCmdRxPassword = 0x11u;
constexpr uint8_t kCmdEraseSegment = 0x12u;
constexpr uint8_t kCmdUnlockLockInfo = 0x13u;
constexpr uint8_t kCmdMassErase = 0x15u;
constexpr uint8_t kCmdCrcCheck = 0x16u;
constexpr uint8_t kCmdTxDataBlock = 0x18u;
constexpr uint8_t kCmdTxBslVersion = 0x19u;
constexpr uint8_t kCmdTxBufferSize = 0x1Au;
constexpr uint8_t kCmdRxDataBlockFast = 0x1Bu;
constexpr uint8_t kCmdVendorVersion = 0x1Cu;

constexpr uint32_t kTxBlockLimit = 256u;
constexpr uint32_t kBslAreaStart = 0x1000u;
constexpr uint32_t kBslAreaEnd = 0x1800u;

// The faults decided for the packet at hand.
struct PacketFaults {
  bool ack;
  bool crc;
  bool header;
  bool message;
  bool dropped;
  bool bit_flip;
};

void interface_error(Machine& m, uint8_t code) {
  m.bsl.reply[0] = code;
  m.bsl.reply_length = 1;
}

void frame_reply(Machine& m, const uint8_t* core, uint32_t length) {
  uint8_t* r = m.bsl.reply;
  r[0] = kAckOk;
  r[1] = kHeader;
  r[2] = static_cast<uint8_t>(length & 0xFFu);
  r[3] = static_cast<uint8_t>(length >> 8);
  memcpy(r + 4, core, length);
  const uint16_t crc = machine_crc16(core, length);
  r[4 + length] = static_cast<uint8_t>(crc & 0xFFu);
  r[5 + length] = static_cast<uint8_t>(crc >> 8);
  m.bsl.reply_length = 6 + length;
}

void message_reply(Machine& m, uint8_t code) {
  const uint8_t core[2] = {kMessage, code};
  frame_reply(m, core, 2);
}

uint32_t address_of(const uint8_t* core) {
  return static_cast<uint32_t>(core[1]) | (static_cast<uint32_t>(core[2]) << 8) |
         (static_cast<uint32_t>(core[3]) << 16);
}

bool touches_info_a(uint32_t start, uint32_t length) { return start < kInfoEnd && start + length > kInfoA; }

// Whether [start, start + length) lies inside one region the vendor accepts firmware for.
bool inside_firmware_region(uint32_t start, uint32_t length) {
  const uint32_t end = start + length;
  const bool main = start >= kMainStart && end <= kMemorySize;
  const bool info = start >= kInfoStart && end <= kInfoEnd;
  return main || info;
}

// Writes one byte as the memory at that address takes it; false when the read-back differs.
bool program_byte(Machine& m, uint32_t address, uint8_t value) {
  if (in_main_flash(address) || in_info_memory(address)) {
    program_flash_byte(m, address, value);
  } else if (address < kMemorySize && (address < kBslAreaStart || address >= kBslAreaEnd)) {
    m.memory[address] = value;
  }
  return read_memory(m, address) == value;
}

void rx_data_block(Machine& m, const uint8_t* core, uint32_t length, bool reply, const PacketFaults& faults) {
  if (m.bsl.unlocked == 0) {
    if (reply) message_reply(m, kMsgLocked);
    return;
  }
  if (length < 4) {
    if (reply) message_reply(m, kMsgUnknownCommand);
    return;
  }
  const uint32_t address = address_of(core);
  const uint8_t* data = core + 4;
  const uint32_t count = length - 4;

  if (address == kPmmCtl0 && count >= 2 && data[0] == 0x04u && data[1] == 0xA5u) {
    if (faults.dropped) {
      if (reply) message_reply(m, kMsgOk);
      return;
    }
    restart_ec(m);  // software brown-out reset: no reply
    return;
  }
  if (m.bsl.reject_rule != 0) {
    if (!inside_firmware_region(address, count)) {
      if (reply) message_reply(m, kMsgInvalidFw);
      return;
    }
    if (in_main_flash(address) && address < m.bsl.next_main_address) {
      if (reply) message_reply(m, kMsgWrongOrder);
      return;
    }
  }
  if (m.bsl.info_a_unlocked == 0 && touches_info_a(address, count)) {
    if (reply) message_reply(m, kMsgLocked);
    return;
  }
  bool ok = true;
  if (!faults.dropped) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!program_byte(m, address + i, data[i]) && ok) ok = false;
    }
    if (faults.bit_flip && count > 0) {
      const uint32_t bit = m.faults[kFaultFlashBitFlip].value % (count * 8u);
      const uint32_t at = address + bit / 8u;
      if (at < kMemorySize) {
        m.memory[at] = static_cast<uint8_t>(m.memory[at] ^ (1u << (bit % 8u)));
      }
    }
  }
  if (ok) {
    if (count > 0) m.counters.blocks_written++;
    // A block may be sent again (its reply can get lost), but nothing may go below it.
    if (in_main_flash(address) && address > m.bsl.next_main_address) {
      m.bsl.next_main_address = address;
    }
  }
  if (reply) message_reply(m, ok ? kMsgOk : kMsgWriteCheckFailed);
}

void rx_password(Machine& m, const uint8_t* core, uint32_t length) {
  const uint8_t* expected = m.bsl.password_from_vectors != 0 ? m.memory + kVectorStart : m.bsl.password;
  bool right = length == 33;
  for (uint32_t i = 0; right && i < 32; ++i) right = core[1 + i] == expected[i];
  if (right) {
    m.bsl.unlocked = 1;
    message_reply(m, kMsgOk);
    return;
  }
  m.bsl.unlocked = 0;
  erase_main_flash(m);
  message_reply(m, kMsgPasswordError);
}

void erase_segment(Machine& m, const uint8_t* core, uint32_t length) {
  if (m.bsl.unlocked == 0) return message_reply(m, kMsgLocked);
  if (length < 4) return message_reply(m, kMsgUnknownCommand);
  const uint32_t address = address_of(core);
  if (in_info_memory(address)) {
    const uint32_t start = address & ~(kInfoSegmentSize - 1u);
    if (start == kInfoA && m.bsl.info_a_unlocked == 0) return message_reply(m, kMsgLocked);
    erase_range(m, start, kInfoSegmentSize);
  } else if (in_main_flash(address)) {
    const uint32_t start = address & ~(kMainSegmentSize - 1u);
    erase_range(m, start, kMainSegmentSize);
    if (start < m.bsl.next_main_address) m.bsl.next_main_address = start;
  }
  message_reply(m, kMsgOk);
}

void crc_check(Machine& m, const uint8_t* core, uint32_t length) {
  if (m.bsl.unlocked == 0) return message_reply(m, kMsgLocked);
  if (length < 6) return message_reply(m, kMsgUnknownCommand);
  const uint32_t address = address_of(core);
  const uint32_t count = static_cast<uint32_t>(core[4]) | (static_cast<uint32_t>(core[5]) << 8);
  uint16_t crc = 0xFFFFu;
  for (uint32_t i = 0; i < count; ++i) crc = crc16_step(crc, read_memory(m, address + i));
  const uint8_t reply[3] = {kData, static_cast<uint8_t>(crc & 0xFFu), static_cast<uint8_t>(crc >> 8)};
  frame_reply(m, reply, 3);
}

void tx_data_block(Machine& m, const uint8_t* core, uint32_t length) {
  if (m.bsl.unlocked == 0) return message_reply(m, kMsgLocked);
  if (length < 6) return message_reply(m, kMsgUnknownCommand);
  const uint32_t address = address_of(core);
  const uint32_t count = static_cast<uint32_t>(core[4]) | (static_cast<uint32_t>(core[5]) << 8);
  if (count > kTxBlockLimit) return message_reply(m, kMsgLengthExceeds);
  uint8_t reply[1 + kTxBlockLimit];
  reply[0] = kData;
  for (uint32_t i = 0; i < count; ++i) reply[1 + i] = read_memory(m, address + i);
  frame_reply(m, reply, 1 + count);
}

void vendor_version(Machine& m, uint32_t length, const uint8_t* core) {
  if (m.bsl.vendor == 0) return message_reply(m, kMsgUnknownCommand);
  if (m.bsl.unlocked == 0) return message_reply(m, kMsgLocked);
  if (length != 2) return message_reply(m, kMsgUnknownCommand);
  m.bsl.vendor_version = core[1];
  message_reply(m, kMsgOk);
}

void run_command(Machine& m, const uint8_t* core, uint32_t length, const PacketFaults& faults) {
  switch (core[0]) {
    case kCmdRxDataBlock:
      return rx_data_block(m, core, length, true, faults);
    case kCmdRxDataBlockFast:
      return rx_data_block(m, core, length, false, faults);
    case kCmdRxPassword:
      return rx_password(m, core, length);
    case kCmdEraseSegment:
      return erase_segment(m, core, length);
    case kCmdUnlockLockInfo:
      if (m.bsl.unlocked == 0) return message_reply(m, kMsgLocked);
      m.bsl.info_a_unlocked = m.bsl.info_a_unlocked != 0 ? 0u : 1u;
      return message_reply(m, kMsgOk);
    case kCmdMassErase:
      erase_main_flash(m);
      return message_reply(m, kMsgOk);
    case kCmdCrcCheck:
      return crc_check(m, core, length);
    case kCmdTxDataBlock:
      return tx_data_block(m, core, length);
    case kCmdTxBslVersion: {
      const uint8_t reply[5] = {kData, m.bsl.vendor, m.bsl.ci, m.bsl.api, m.bsl.pi};
      return frame_reply(m, reply, 5);
    }
    case kCmdTxBufferSize: {
      const uint8_t reply[3] = {kData, static_cast<uint8_t>(kBslBufferSize & 0xFFu),
                                static_cast<uint8_t>(kBslBufferSize >> 8)};
      return frame_reply(m, reply, 3);
    }
    case kCmdVendorVersion:
      return vendor_version(m, length, core);
    default:
      return message_reply(m, kMsgUnknownCommand);
  }
}

// Corrupts the frame just built as the packet's faults say.
void corrupt_reply(Machine& m, const PacketFaults& faults) {
  if (m.bsl.reply_length < 6) return;
  uint8_t* r = m.bsl.reply;
  if (faults.ack) {
    const uint32_t value = m.faults[kFaultAckByte].value;
    r[0] = static_cast<uint8_t>(value != 0 ? value : kErrUnknown);
  }
  if (faults.header) r[1] = static_cast<uint8_t>(m.faults[kFaultBadHeader].value);
  if (faults.crc) {
    r[m.bsl.reply_length - 2] = static_cast<uint8_t>(r[m.bsl.reply_length - 2] ^ 0xFFu);
    r[m.bsl.reply_length - 1] = static_cast<uint8_t>(r[m.bsl.reply_length - 1] ^ 0xFFu);
  }
}

}  // namespace

void bsl_enter(Machine& m) {
  m.mode = kModeBootloader;
  m.bsl.unlocked = 0;
  m.bsl.info_a_unlocked = 0;
  m.bsl.reply_length = 0;
  m.bsl.last_command = 0;
  m.counters.bsl_entries++;
}

void bsl_receive(Machine& m, const uint8_t* packet, uint32_t length) {
  m.counters.bsl_packets++;
  m.bsl.reply_length = 0;  // an unread reply is lost when the next packet arrives
  m.bsl.last_command = 0;
  if (packet[0] != kHeader) return interface_error(m, kErrHeader);
  const uint32_t core_length =
      length >= 3 ? static_cast<uint32_t>(packet[1]) | (static_cast<uint32_t>(packet[2]) << 8) : 0u;
  if (core_length == 0) return interface_error(m, kErrSizeZero);
  if (core_length > kBslBufferSize) return interface_error(m, kErrSizeExceeds);
  if (length < core_length + 5) return interface_error(m, kErrChecksum);
  const uint8_t* core = packet + 3;
  const uint16_t crc = static_cast<uint16_t>(core[core_length] | (core[core_length + 1] << 8));
  if (crc != machine_crc16(core, core_length)) return interface_error(m, kErrChecksum);

  const uint8_t command = core[0];
  m.bsl.last_command = command;
  // Each protocol rule counts this packet when its command matches; the data rules count
  // only data blocks.
  PacketFaults faults = {};
  faults.message = machine_fault_hits(m, kFaultMessageCode, command);
  faults.ack = machine_fault_hits(m, kFaultAckByte, command);
  faults.crc = machine_fault_hits(m, kFaultBadCrc, command);
  faults.header = machine_fault_hits(m, kFaultBadHeader, command);
  if (command == kCmdRxDataBlock || command == kCmdRxDataBlockFast) {
    faults.dropped = machine_fault_hits(m, kFaultWriteDropped, command);
    faults.bit_flip = machine_fault_hits(m, kFaultFlashBitFlip, command);
  }

  if (faults.message) {
    // The bootloader answers with the forced code and leaves the command undone.
    message_reply(m, static_cast<uint8_t>(m.faults[kFaultMessageCode].value));
  } else {
    run_command(m, core, core_length, faults);
  }
  corrupt_reply(m, faults);
}

}  // namespace sim
