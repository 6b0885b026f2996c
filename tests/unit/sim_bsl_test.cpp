// The simulated EC's bootloader, byte for byte: frames, lock, erase and write rules, the CRC
// check, the reset into the new firmware and the vendor's rejection rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/driver_channel.h"
#include "core/ec_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Written here on its own so the packets do not depend on the model's CRC.
uint16_t crc_ccitt(const Bytes& bytes) {
  // The arithmetic runs in int, so the cast to 16 bits drops what each shift pushes out at the
  // top. Empty input skips the loop and gives the start value 0xFFFF.
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Wraps a core, the command byte and its data, as a packet: 0x80, the core's length low byte
// first, the core, then its CRC low byte first. The core {0x19} has the CRC 0x62E8 and becomes 80
// 01 00 19 E8 62, the bytes of kVersionRequest.
Bytes frame(const Bytes& core) {
  Bytes out = {0x80, static_cast<uint8_t>(core.size() & 0xFF), static_cast<uint8_t>(core.size() >> 8)};
  out.insert(out.end(), core.begin(), core.end());
  // The CRC covers the core alone, not the 0x80 or the two length bytes.
  const uint16_t crc = crc_ccitt(core);
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

// The reply frame the bootloader sends for a core response: acknowledgement 00, then the frame.
Bytes reply_frame(const Bytes& core) {
  Bytes out = frame(core);
  out.insert(out.begin(), 0x00);
  return out;
}

// The address takes three bytes, low byte first: 0x20000 goes out as 00 00 02, and bits above 24
// are dropped. With empty data the core is just command and address, which is how the segment
// erase 0x12 is sent.
Bytes with_address(uint8_t command, uint32_t address, const Bytes& data) {
  Bytes core = {command, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF),
                static_cast<uint8_t>((address >> 16) & 0xFF)};
  core.insert(core.end(), data.begin(), data.end());
  return frame(core);
}

Bytes data_block(uint32_t address, const Bytes& data) { return with_address(0x10, address, data); }
// The length to check is a 16-bit value, low byte first, so 36 goes out as 24 00.
Bytes crc_check(uint32_t address, uint16_t length) {
  return with_address(0x16, address, {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)});
}
Bytes password(uint8_t fill) {
  // One command byte and 32 password bytes; the command then overwrites the first fill byte.
  Bytes core(33, fill);
  core[0] = 0x11;
  return frame(core);
}

// These constants are spelled out in full, so they do not depend on frame(). Each reply is the
// acknowledgement 00, a header with length 2, the core 3B plus a status byte, and the CRC; for
// status 00 that CRC is 0xC460.
const Bytes kOk = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4};
const Bytes kLocked = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x04, 0xE4, 0x84};
const Bytes kPasswordError = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x05, 0xC5, 0x94};
const Bytes kWriteCheckFailed = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x01, 0x41, 0xD4};
const Bytes kUnknownCommand = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x07, 0x87, 0xB4};
const Bytes kInvalidFw = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x09, 0x49, 0x55};
const Bytes kWrongOrder = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x0A, 0x2A, 0x65};
const Bytes kMassErase = {0x80, 0x01, 0x00, 0x15, 0x64, 0xA3};
const Bytes kVersionRequest = {0x80, 0x01, 0x00, 0x19, 0xE8, 0x62};
// In form this is a data block, command 0x10, with the bytes 04 A5 for address 0x0120. The machine
// resets on it instead of storing it.
const Bytes kResetPacket = {0x80, 0x06, 0x00, 0x10, 0x20, 0x01, 0x00, 0x04, 0xA5, 0x1F, 0x43};

// Every test starts with a fresh Tessel8 machine in application mode and with vendor 0. Packets
// pass through write() and replies through read(), each in its own open and close, so a reply has
// to survive in the machine between the two.
class SimBsl : public ::testing::Test {
 protected:
  void SetUp() override { init(sim::kBoardTessel8, 0); }

  // A test may call this again to change board or vendor. That replaces the whole machine, so an
  // unlocked session, flash contents and counters are lost, and references from m() no longer
  // hold.
  void init(sim::Board board, uint8_t vendor) {
    m_.reset(new sim::Machine());
    sim::machine_init(*m_, board);
    m_->bsl.vendor = vendor;
    // The block rejection rule goes with a nonzero vendor here. A test that sets bsl.vendor
    // directly gets the vendor command without the rule.
    m_->bsl.reject_rule = vendor != 0 ? 1u : 0u;
  }

  // ec_write: the bytes as request, no reply buffer.
  void write(const Bytes& bytes) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(sim::machine_open(*m_), 0u);
    // Starts nonzero so that the check for 0 below proves the call stored a count.
    uint32_t returned = 99;
    ASSERT_EQ(sim::machine_ioctl(*m_, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0, &returned), 0u);
    EXPECT_EQ(returned, 0u);
    ASSERT_EQ(sim::machine_close(*m_), 0u);
  }

  // ec_read: no request, a reply buffer of `length`.
  Bytes read(uint32_t length) {
    // The ASSERT macros need a function returning void, so this one uses EXPECT.
    EXPECT_EQ(sim::machine_open(*m_), 0u);
    // The four spare bytes keep a small overrun inside the vector, and the 0xEE fill makes reply
    // bytes that were counted but not stored stand out in a comparison.
    Bytes out(length + 4, 0xEE);
    uint32_t returned = 0;
    EXPECT_EQ(sim::machine_ioctl(*m_, nullptr, 0, out.data(), length, &returned), 0u);
    EXPECT_EQ(sim::machine_close(*m_), 0u);
    EXPECT_LE(returned, length);
    out.resize(returned);
    return out;
  }

  // The reply comes from a second exchange, after the one that sent the packet. A reply longer
  // than `length` is cut, so exact tests pass the full size: 8 for a status reply, 11 for the
  // version.
  Bytes command(const Bytes& packet, uint32_t length = 64) {
    write(packet);
    return read(length);
  }

  // The entry byte goes out bare, not as a frame. 32 x FF is the right password as long as
  // password_from_vectors is not set.
  void unlock() {
    write({0xF0});
    ASSERT_EQ(command(password(0xFF)), kOk);
  }

  sim::Machine& m() { return *m_; }

  std::unique_ptr<sim::Machine> m_;
};

// Checks the model's CRC and this file's own against the same fixed values, so the two cannot
// agree on a shared error. The values return in the packets: 0x121D closes the buffer size reply
// as 1D 12.
TEST(SimBslCrc, PublishedVectors) {
  struct Case {
    Bytes bytes;
    uint16_t crc;
  };
  const Case cases[] = {
      {{0x52, 0x02}, 0x5590}, {{0x3A, 0x04, 0x01}, 0x121D},
      {{0x1A}, 0x528B},       {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x29B1},
      {{}, 0xFFFF},           {{0x19}, 0x62E8},
      {{0x1C, 0x02}, 0x7B53}, {{0x15}, 0xA364},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::machine_crc16(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.crc);
    EXPECT_EQ(crc_ccitt(c.bytes), c.crc);
  }
}

TEST_F(SimBsl, UpdateExchangesByteForByte) {
  init(sim::kBoardTessel8, 2);
  write({0xF0});
  EXPECT_EQ(m().mode, static_cast<uint32_t>(sim::kModeBootloader));
  // Built by hand and then compared with password(), which ties the helper to fixed bytes: length
  // 0x21 is 33, and the CRC 0xE69E goes low byte first.
  Bytes pw = {0x80, 0x21, 0x00, 0x11};
  pw.insert(pw.end(), 32, 0xFF);
  pw.push_back(0x9E);
  pw.push_back(0xE6);
  EXPECT_EQ(pw, password(0xFF));
  EXPECT_EQ(command(pw, 8), kOk);
  EXPECT_EQ(command(kVersionRequest, 11), (Bytes{0x00, 0x80, 0x05, 0x00, 0x3A, 0x02, 0x01, 0x01, 0x01, 0x04, 0xA2}));
  EXPECT_EQ(command({0x80, 0x02, 0x00, 0x1C, 0x02, 0x53, 0x7B}, 8), kOk);
  EXPECT_EQ(m().bsl.vendor_version, 2u);
  EXPECT_EQ(command(kMassErase, 8), kOk);
  EXPECT_EQ(command({0x80, 0x04, 0x00, 0x12, 0x00, 0x18, 0x00, 0xD5, 0xF8}, 8), kOk);
  EXPECT_EQ(m().counters.bsl_entries, 1u);
  // Password, version, vendor command, mass erase and segment erase make five; the bare entry byte
  // counts in bsl_entries instead.
  EXPECT_EQ(m().counters.bsl_packets, 5u);
}

TEST_F(SimBsl, TiVersionAndBufferSize) {
  write({0xF0});
  // Neither needs the password.
  EXPECT_EQ(command(kVersionRequest, 11), (Bytes{0x00, 0x80, 0x05, 0x00, 0x3A, 0x00, 0x01, 0x01, 0x01, 0x6C, 0x4F}));
  // The size 04 01 is 0x0104, or 260, the same limit on core bytes that InterfaceErrorsAreOneByte
  // checks.
  EXPECT_EQ(command(frame({0x1A})), (Bytes{0x00, 0x80, 0x03, 0x00, 0x3A, 0x04, 0x01, 0x1D, 0x12}));
}

TEST_F(SimBsl, ProtectedCommandsAnswerLockedAndChangeNothing) {
  // A nonzero vendor makes 0x1C a command this bootloader offers, so it belongs in the list of
  // locked ones.
  init(sim::kBoardTessel8, 1);
  write({0xF0});
  const Bytes before(m().memory, m().memory + sim::kMemorySize);
  const Bytes packets[] = {
      data_block(0x8000, {0x00, 0x00}),
      with_address(0x12, 0x8000, {}),
      crc_check(0x8000, 4),
      with_address(0x18, 0x8000, {0x04, 0x00}),
      frame({0x13}),
      frame({0x1C, 0x02}),
      kResetPacket,
  };
  // Byte 3 is the command, right after the 0x80 and the two length bytes.
  for (const Bytes& p : packets) EXPECT_EQ(command(p, 8), kLocked) << "command " << int(p[3]);
  EXPECT_EQ(Bytes(m().memory, m().memory + sim::kMemorySize), before);
  EXPECT_EQ(m().mode, static_cast<uint32_t>(sim::kModeBootloader));
  EXPECT_EQ(m().bsl.vendor_version, 0u);
}

TEST_F(SimBsl, WrongPasswordMassErasesMainFlashOnly) {
  // Information memory starts out as 0xFF, which an erase would leave too; 0x12 makes an erase
  // there visible.
  m().memory[0x1800] = 0x12;
  write({0xF0});
  EXPECT_EQ(command(password(0x00), 8), kPasswordError);
  EXPECT_EQ(m().bsl.unlocked, 0u);
  EXPECT_EQ(m().counters.mass_erases, 1u);
  // The erase must also clear the written marks, not just the bytes. ASSERT stops at the first bad
  // address rather than reporting thousands.
  for (uint32_t a = sim::kMainStart; a < sim::kMemorySize; ++a) {
    ASSERT_EQ(m().memory[a], 0xFF) << a;
    ASSERT_FALSE(sim::machine_byte_written(m(), a)) << a;
  }
  EXPECT_EQ(m().memory[0x1800], 0x12);
  EXPECT_EQ(command(data_block(0x8000, {0x00}), 8), kLocked);
  // A password of the wrong length is wrong as well.
  EXPECT_EQ(command(frame({0x11, 0xFF, 0xFF}), 8), kPasswordError);
  // The session goes on after wrong passwords: the right one unlocks it without a new entry byte.
  EXPECT_EQ(command(password(0xFF), 8), kOk);
  EXPECT_EQ(m().bsl.unlocked, 1u);
}

TEST_F(SimBsl, PasswordFromVectorsFollowsTiRule) {
  m().bsl.password_from_vectors = 1;
  write({0xF0});
  // The factory reset vector makes 32 x FF wrong; the erase that follows makes it right.
  EXPECT_EQ(command(password(0xFF), 8), kPasswordError);
  // The same packet now passes because the first attempt changed the flash it is compared with.
  EXPECT_EQ(command(password(0xFF), 8), kOk);
}

TEST_F(SimBsl, FlashWritesOnlyClearBits) {
  unlock();
  EXPECT_EQ(command(kMassErase, 8), kOk);
  EXPECT_EQ(command(data_block(0x9000, {0x0F, 0x3C}), 8), kOk);
  EXPECT_EQ(m().memory[0x9000], 0x0F);
  EXPECT_TRUE(sim::machine_byte_written(m(), 0x9001));
  EXPECT_FALSE(sim::machine_byte_written(m(), 0x9002));
  EXPECT_EQ(command(data_block(0x9000, {0x0F, 0x3C}), 8), kOk);  // same bits again: fine
  // Programming ANDs the new byte into the old: 0x0F & 0xF0 is 0x00, which is not the 0xF0 asked
  // for, so the check fails. The cleared bits stay cleared, as the next line shows.
  EXPECT_EQ(command(data_block(0x9000, {0xF0}), 8), kWriteCheckFailed);
  EXPECT_EQ(m().memory[0x9000], 0x00);
  // The two blocks answered with kOk; the failed one is not counted.
  EXPECT_EQ(m().counters.blocks_written, 2u);
  // A block of no bytes is accepted and writes nothing.
  EXPECT_EQ(command(data_block(0xA000, {}), 8), kOk);
  EXPECT_FALSE(sim::machine_byte_written(m(), 0xA000));
  EXPECT_EQ(m().counters.blocks_written, 2u);
}

TEST_F(SimBsl, NewFirmwareRunsAfterResetWithItsVersion) {
  unlock();
  EXPECT_EQ(command(kMassErase, 8), kOk);
  // The version record at 0x8000: two 16-bit words, low byte first, here 2 and 5, then a 32-byte
  // text padded with zeros, 36 bytes in all.
  Bytes record = {0x02, 0x00, 0x05, 0x00, 'N', 'E', 'W', 'F', 'W'};
  record.resize(36, 0x00);
  EXPECT_EQ(command(data_block(0x8000, record), 8), kOk);
  // Points the reset vector at 0x8000. The mass erase left it FF FF, and with that a reset would
  // stay in the bootloader.
  EXPECT_EQ(command(data_block(0xFFFE, {0x00, 0x80}), 8), kOk);
  const uint16_t crc = crc_ccitt(record);
  EXPECT_EQ(command(crc_check(0x8000, 36), 9),
            reply_frame({0x3A, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}));
  write(kResetPacket);
  EXPECT_EQ(read(8), Bytes{});  // the reset answers nothing
  EXPECT_EQ(m().mode, static_cast<uint32_t>(sim::kModeApplication));
  EXPECT_EQ(m().counters.resets, 1u);
  EXPECT_EQ(command({0x01}, 4), Bytes{});  // registers answer in the same exchange, not on a read
  // Request and reply buffer must share one ioctl here, which command() cannot do as it splits
  // them over two exchanges.
  ASSERT_EQ(sim::machine_open(m()), 0u);
  uint8_t reply[32] = {};
  uint32_t returned = 0;
  const uint8_t request = 0x01;
  ASSERT_EQ(sim::machine_ioctl(m(), &request, 1, reply, 4, &returned), 0u);
  ASSERT_EQ(sim::machine_close(m()), 0u);
  EXPECT_EQ(Bytes(reply, reply + returned), (Bytes{0x02, 0x00, 0x05, 0x00}));
}

// A reset with the vector at FF FF finds no firmware to start. It still counts as a reset and ends
// the unlocked session, so the password is needed again.
TEST_F(SimBsl, ErasedResetVectorKeepsBootloaderLocked) {
  unlock();
  EXPECT_EQ(command(kMassErase, 8), kOk);
  write(kResetPacket);
  EXPECT_EQ(m().counters.resets, 1u);
  EXPECT_EQ(m().mode, static_cast<uint32_t>(sim::kModeBootloader));
  EXPECT_EQ(command(data_block(0x8000, {0x00}), 8), kLocked);
}

TEST_F(SimBsl, EraseSegmentSizesAndInfoALock) {
  unlock();
  // Zeros are put straight into memory so that each erased byte shows as a change to 0xFF.
  for (uint32_t a = 0x1800; a < 0x1A00; ++a) m().memory[a] = 0x00;
  for (uint32_t a = 0x8000; a < 0x8400; ++a) m().memory[a] = 0x00;
  // Any address inside a segment selects all of it: 0x1850 lies in 0x1800 to 0x187F, and 0x8323
  // below lies in 0x8200 to 0x83FF.
  EXPECT_EQ(command(with_address(0x12, 0x1850, {}), 8), kOk);  // information D: 128 bytes
  EXPECT_EQ(m().memory[0x1800], 0xFF);
  EXPECT_EQ(m().memory[0x187F], 0xFF);
  EXPECT_EQ(m().memory[0x1880], 0x00);
  EXPECT_EQ(command(with_address(0x12, 0x8323, {}), 8), kOk);  // main: 512 bytes
  EXPECT_EQ(m().memory[0x81FF], 0x00);
  EXPECT_EQ(m().memory[0x8200], 0xFF);
  EXPECT_EQ(m().memory[0x83FF], 0xFF);
  EXPECT_EQ(m().memory[0x8400], 0xFF);
  EXPECT_EQ(command(with_address(0x12, 0x19A0, {}), 8), kLocked);  // information A
  EXPECT_EQ(command(data_block(0x1990, {0x00}), 8), kLocked);
  // The refused erase and the refused block left the zero in place.
  EXPECT_EQ(m().memory[0x1980], 0x00);
  EXPECT_EQ(command(frame({0x13}), 8), kOk);  // unlock information A
  EXPECT_EQ(command(with_address(0x12, 0x19A0, {}), 8), kOk);
  EXPECT_EQ(m().memory[0x1980], 0xFF);
  // The last byte of the segment below, which the erase of 0x1980 to 0x19FF must not reach.
  EXPECT_EQ(m().memory[0x197F], 0x00);
}

TEST_F(SimBsl, CrcCheckReadsUnmappedAsErased) {
  unlock();
  // The range of 32 bytes runs from 0xFFF0 to 0x1000F: 16 bytes from memory, with the reset vector
  // at their end, then 16 expected to read as 0xFF.
  Bytes expected(m().memory + 0xFFF0, m().memory + 0x10000);
  expected.insert(expected.end(), 16, 0xFF);
  const uint16_t crc = crc_ccitt(expected);
  EXPECT_EQ(command(crc_check(0xFFF0, 32), 9),
            reply_frame({0x3A, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}));
  // A length of zero is no error: the CRC is then its start value 0xFFFF.
  EXPECT_EQ(command(crc_check(0x8000, 0), 9), reply_frame({0x3A, 0xFF, 0xFF}));
}

// Faults in the frame itself are answered by one bare byte, without acknowledgement or CRC. The
// header is judged first, so a lone 0x01 gives 0x51 and not the length error 0x53 that a lone 0x80
// gives.
TEST_F(SimBsl, InterfaceErrorsAreOneByte) {
  write({0xF0});
  Bytes full_core = {0x10, 0x00, 0x80, 0x00};
  // Four bytes of command and address plus 256 of data. This frame passes the interface checks and
  // gets as far as the lock, hence the framed reply in the table.
  full_core.resize(260, 0x00);
  Bytes too_long = full_core;
  too_long.push_back(0x00);
  struct Case {
    Bytes packet;
    Bytes reply;
  };
  const Case cases[] = {
      {{0x81, 0x01, 0x00, 0x19, 0xE8, 0x62}, {0x51}},
      {{0x01}, {0x51}},
      {{0x80, 0x00, 0x00, 0x19, 0xE8, 0x62}, {0x53}},
      {{0x80}, {0x53}},
      {frame(too_long), {0x54}},
      {frame(full_core), kLocked},  // 260 core bytes still fit
      {{0x80, 0x01, 0x00, 0x19, 0xE8, 0x63}, {0x52}},
      {{0x80, 0x01, 0x00, 0x19, 0xE8}, {0x52}},  // shorter than its length says
  };
  for (const Case& c : cases) EXPECT_EQ(command(c.packet, 16), c.reply) << testing::PrintToString(c.packet);
}

TEST_F(SimBsl, UnknownAndVendorCommands) {
  unlock();
  EXPECT_EQ(command(frame({0x1D}), 8), kUnknownCommand);
  EXPECT_EQ(command(frame({0x17, 0x00, 0x80, 0x00}), 8), kUnknownCommand);  // LOAD_PC not offered
  EXPECT_EQ(command(frame({0x1C, 0x02}), 8), kUnknownCommand);              // TI bootloader: no vendor command
  EXPECT_EQ(m().bsl.vendor_version, 0u);
  // Set in place rather than through init(), which would build a new machine and lose the unlocked
  // session.
  m().bsl.vendor = 1;
  EXPECT_EQ(command(frame({0x1C, 0x02}), 8), kOk);
  EXPECT_EQ(m().bsl.vendor_version, 2u);
  EXPECT_EQ(command(frame({0x1C}), 8), kUnknownCommand);        // the data byte is missing
  EXPECT_EQ(command(frame({0x10, 0x00}), 8), kUnknownCommand);  // no room for the address
}

TEST_F(SimBsl, VendorRejectsOutOfOrderAndForeignBlocks) {
  init(sim::kBoardTessel6, 2);
  unlock();
  EXPECT_EQ(command(kMassErase, 8), kOk);
  // Zeros can be written over zeros without a failed check, so a repeated block tests only the
  // order rule.
  const Bytes sixteen(16, 0x00);
  EXPECT_EQ(command(data_block(0x8010, sixteen), 8), kOk);
  EXPECT_EQ(command(data_block(0x8010, sixteen), 8), kOk);  // sent again after a lost reply
  // Main flash blocks may not start below the last accepted one. After 0x8010, both 0x8000 and
  // 0x800F are too low, while 0x8010 itself may come again.
  EXPECT_EQ(command(data_block(0x8000, sixteen), 8), kWrongOrder);
  EXPECT_EQ(command(data_block(0x800F, {0x00}), 8), kWrongOrder);
  EXPECT_EQ(command(data_block(0x8020, sixteen), 8), kOk);
  EXPECT_EQ(command(data_block(0x2000, sixteen), 8), kInvalidFw);
  EXPECT_EQ(command(data_block(0x17F8, sixteen), 8), kInvalidFw);  // straddles into information D
  EXPECT_EQ(command(data_block(0x20000, {0x00}), 8), kInvalidFw);
  EXPECT_EQ(command(data_block(0x1800, sixteen), 8), kOk);  // information memory has no order
  EXPECT_EQ(command(data_block(0x1800, sixteen), 8), kOk);
  EXPECT_EQ(command(data_block(0x1FFF0, sixteen), 8), kOk);
  EXPECT_EQ(command(data_block(0x20000, {}), 8), kOk);  // empty block right after the end
  EXPECT_EQ(m().memory[0x2000], 0xFF);
  EXPECT_EQ(command(kMassErase, 8), kOk);
  EXPECT_EQ(command(data_block(0x8000, sixteen), 8), kOk);  // order starts again after an erase
  EXPECT_EQ(command(with_address(0x12, 0x8000, {}), 8), kOk);
  EXPECT_EQ(command(data_block(0x8000, sixteen), 8), kOk);  // and after a segment erase
  // The reject rule must let this packet through although its address, 0x0120, lies outside the
  // flash it accepts.
  write(kResetPacket);
  EXPECT_EQ(m().counters.resets, 1u);
}

// With vendor 0 the address is not judged beforehand: 0x20000 fails the write check here, where
// the reject rule answers kInvalidFw. RAM takes the bytes, but the written marks do not cover it.
TEST_F(SimBsl, WithoutRejectRuleRamTakesBytesUnrecorded) {
  unlock();
  EXPECT_EQ(command(data_block(0x2000, {0x12, 0x34}), 8), kOk);
  EXPECT_EQ(m().memory[0x2001], 0x34);
  EXPECT_FALSE(sim::machine_byte_written(m(), 0x2000));
  EXPECT_EQ(command(data_block(0x1000, {0x12}), 8), kWriteCheckFailed);   // bootloader area
  EXPECT_EQ(command(data_block(0x20000, {0x12}), 8), kWriteCheckFailed);  // nothing there
}

TEST_F(SimBsl, ReadDeliversThePendingFrameOnce) {
  write({0xF0});
  EXPECT_EQ(read(8), Bytes{});  // nothing pending
  write(kVersionRequest);
  // The version reply is 11 bytes long; the seven that do not fit are dropped, not kept for the
  // next read.
  EXPECT_EQ(read(4), (Bytes{0x00, 0x80, 0x05, 0x00}));
  EXPECT_EQ(read(11), Bytes{});  // the rest went with the first read
  write(kVersionRequest);
  write(password(0xFF));  // an unread reply is replaced
  EXPECT_EQ(read(11), kOk);
}

TEST_F(SimBsl, EntryByteStartsNewLockedSession) {
  unlock();
  write(kVersionRequest);
  // The entry byte is recognised inside the bootloader too, ahead of the header check, so it gets
  // no 0x51. It locks the session and discards the pending version reply.
  write({0xF0});
  EXPECT_EQ(m().bsl.unlocked, 0u);
  EXPECT_EQ(m().bsl.reply_length, 0u);
  EXPECT_EQ(m().counters.bsl_entries, 2u);
  EXPECT_EQ(read(11), Bytes{});
  EXPECT_EQ(command(data_block(0x8000, {0x00}), 8), kLocked);
}

}  // namespace
