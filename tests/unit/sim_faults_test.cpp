// The fault plan of the simulated machine: channel faults decided per exchange, protocol faults
// per bootloader packet, by count and by seeded chance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/driver_channel.h"
#include "core/ec_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Wraps a command core as header 0x80, length low byte, a zero length high byte, the core and its
// CRC, low byte first. The CRC covers the core alone. Because the high length byte is fixed, a
// core must stay within 255 bytes. The core {0x19} gets length 1 and CRC 0x62E8, which is
// kVersionRequest.
Bytes frame(const Bytes& core) {
  Bytes out;
  out.reserve(core.size() + 5);
  out.push_back(0x80);
  out.push_back(static_cast<uint8_t>(core.size()));
  out.push_back(0x00);
  for (uint8_t b : core) out.push_back(b);
  const uint16_t crc = sim::machine_crc16(core.data(), static_cast<uint32_t>(core.size()));
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

// Command 0x11 followed by 32 bytes of 0xFF, the password that a freshly initialised machine
// accepts. Framed, it is 38 bytes long.
Bytes password() {
  Bytes core(33, 0xFF);
  core[0] = 0x11;
  return frame(core);
}

// Byte 0 is the acknowledgement and stands outside the frame; header 0x80, the two length bytes,
// the core and two CRC bytes follow. The corruption tests rely on these positions: index 0 for the
// acknowledgement, index 1 for the header, the last two bytes for the CRC.
const Bytes kOk = {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4};
const Bytes kVersionRequest = {0x80, 0x01, 0x00, 0x19, 0xE8, 0x62};
const Bytes kVersionReply = {0x00, 0x80, 0x05, 0x00, 0x3A, 0x00, 0x01, 0x01, 0x01, 0x6C, 0x4F};

class SimFaults : public ::testing::Test {
 protected:
  SimFaults() : m_(new sim::Machine()) { sim::machine_init(*m_, sim::kBoardTessel8); }

  // Gives a reference so that a test can assign a whole rule. By position the values are the first
  // matching event to hit, the number of hits in a row, a chance in parts per million, the fault's
  // value and the command it is limited to, 0 meaning no limit. The two trailing zeros restart the
  // seen and hits counters.
  sim::FaultRule& rule(sim::FaultKind kind) { return m_->faults[kind]; }

  // One whole exchange; returns the first failing call's code (0 when all worked).
  uint32_t exchange(const Bytes& request, uint32_t capacity, Bytes* reply = nullptr) {
    const uint32_t opened = sim::machine_open(*m_);
    if (opened != 0) return opened;
    // The spare byte keeps out.data() pointing at real storage when capacity is 0; the call is
    // still told only capacity.
    Bytes out(capacity + 1, 0xEE);
    uint32_t returned = 0;
    const uint32_t io = sim::machine_ioctl(*m_, request.empty() ? nullptr : request.data(),
                                           static_cast<uint32_t>(request.size()), out.data(), capacity, &returned);
    // Close runs after a failed ioctl too, otherwise the handle would stay open into the next
    // exchange. When both fail, the ioctl code is the one returned.
    const uint32_t closed = sim::machine_close(*m_);
    out.resize(returned);
    if (reply != nullptr) *reply = out;
    return io != 0 ? io : closed;
  }

  // A bootloader command takes two exchanges: the packet is sent with no room for output, then an
  // empty request collects the reply. The default of 16 bytes leaves room for the longest reply
  // used here, the 11 bytes of kVersionReply.
  Bytes command(const Bytes& packet, uint32_t length = 16) {
    EXPECT_EQ(exchange(packet, 0), 0u);
    Bytes reply;
    EXPECT_EQ(exchange({}, length, &reply), 0u);
    return reply;
  }

  // The byte 0xF0 moves the machine from application to bootloader mode, where it understands the
  // password packet. A failed ASSERT leaves only this helper, not the test that called it.
  void unlock() {
    ASSERT_EQ(exchange({0xF0}, 0), 0u);
    ASSERT_EQ(command(password()), kOk);
  }

  std::unique_ptr<sim::Machine> m_;
};

TEST_F(SimFaults, ChannelFaultsByCount) {
  struct Case {
    sim::FaultKind kind;
    // Zero selects the fault's own default code, such as 5 for a refused open; any other value is
    // returned as it is.
    uint32_t value;
    uint32_t code;  // what the exchange gives on the faulty open
  };
  const Case cases[] = {
      {sim::kFaultInterfaceAbsent, 0, 2},  {sim::kFaultOpenRefused, 0, 5},  {sim::kFaultOpenRefused, 1234, 1234},
      {sim::kFaultIoctlFailure, 0, 31},    {sim::kFaultIoctlFailure, 1, 1}, {sim::kFaultCloseFailure, 0, 6},
      {sim::kFaultCloseFailure, 170, 170},
  };
  for (const Case& c : cases) {
    // A new machine for each case, so that rules, counters and handle state of the previous case
    // cannot leak in.
    m_.reset(new sim::Machine());
    sim::machine_init(*m_, sim::kBoardTessel8);
    rule(c.kind) = {2, 1, 0, c.value, 0, 0, 0};
    std::vector<uint32_t> codes;
    for (int i = 0; i < 4; ++i) codes.push_back(exchange({0x01}, 4));
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, c.code, 0, 0})) << "kind " << c.kind;
    // Exchanges after the window still count as seen, although only the second one was hit.
    EXPECT_EQ(rule(c.kind).seen, 4u);
    EXPECT_EQ(rule(c.kind).hits, 1u);
    EXPECT_EQ(m_->handle_open, 0u) << "kind " << c.kind;  // nothing left open
  }
}

TEST_F(SimFaults, FailedIoctlDeliversNothing) {
  rule(sim::kFaultIoctlFailure) = {1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(exchange({0xF0}, 0), 31u);
  EXPECT_EQ(m_->mode, static_cast<uint32_t>(sim::kModeApplication));
  EXPECT_EQ(exchange({0xF0}, 0), 0u);
  EXPECT_EQ(m_->mode, static_cast<uint32_t>(sim::kModeBootloader));
}

TEST_F(SimFaults, ShortReplyCutsRegisterAndBootloaderReplies) {
  // A limit of two bytes for the first two exchanges: the four-byte register read returns only its
  // first two.
  rule(sim::kFaultShortReply) = {1, 2, 0, 2, 0, 0, 0};
  Bytes reply;
  EXPECT_EQ(exchange({0x01}, 4, &reply), 0u);
  EXPECT_EQ(reply, (Bytes{0x01, 0x00}));
  ASSERT_EQ(exchange({0xF0}, 0), 0u);  // second hit, nothing to cut
  // Assigning the rule restarts its count. Sending the request is event 1 and reading the reply is
  // event 2, so the read is the one cut, from 11 bytes to 5.
  rule(sim::kFaultShortReply) = {2, 1, 0, 5, 0, 0, 0};
  ASSERT_EQ(exchange(kVersionRequest, 0), 0u);
  EXPECT_EQ(exchange({}, 11, &reply), 0u);
  EXPECT_EQ(reply, (Bytes{0x00, 0x80, 0x05, 0x00, 0x3A}));
  EXPECT_EQ(exchange({}, 11, &reply), 0u);
  EXPECT_EQ(reply, Bytes{});  // the cut frame was consumed
}

TEST_F(SimFaults, NthAndTimesSelectAWindow) {
  // Starting at the second event for three events hits opens 2, 3 and 4, and leaves 1, 5 and 6
  // alone.
  rule(sim::kFaultInterfaceAbsent) = {2, 3, 0, 0, 0, 0, 0};
  std::vector<uint32_t> codes;
  for (int i = 0; i < 6; ++i) codes.push_back(exchange({0x01}, 4));
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 2, 2, 2, 0, 0}));
  EXPECT_EQ(rule(sim::kFaultInterfaceAbsent).hits, 3u);
}

std::vector<bool> rate_pattern(uint32_t seed, uint32_t rate_ppm, int opens) {
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  sim::machine_init(*m, sim::kBoardTessel8);
  m->rng_state = seed;
  // With the first two values at zero, chance alone decides. Each entry of the pattern tells
  // whether that open was refused.
  m->faults[sim::kFaultOpenRefused] = {0, 0, rate_ppm, 0, 0, 0, 0};
  std::vector<bool> pattern;
  for (int i = 0; i < opens; ++i) {
    const uint32_t code = sim::machine_open(*m);
    pattern.push_back(code != 0);
    if (code == 0) sim::machine_close(*m);
  }
  return pattern;
}

TEST(SimFaultRate, SeededChanceIsReproducible) {
  // 250000 parts per million of 2000 opens is 500 expected hits with a standard deviation near 19,
  // so the limits of 400 and 600 leave about five deviations on either side.
  const std::vector<bool> first = rate_pattern(42, 250000, 2000);
  int hits = 0;
  for (bool hit : first) hits += hit ? 1 : 0;
  EXPECT_GT(hits, 400);
  EXPECT_LT(hits, 600);
  EXPECT_EQ(rate_pattern(42, 250000, 2000), first);
  EXPECT_NE(rate_pattern(43, 250000, 2000), first);
  // Seed 0 must not freeze the generator.
  const std::vector<bool> zero = rate_pattern(0, 500000, 200);
  int zero_hits = 0;
  for (bool hit : zero) zero_hits += hit ? 1 : 0;
  EXPECT_GT(zero_hits, 50);
  EXPECT_LT(zero_hits, 150);
  // A rate of 1000000 parts per million is certainty: no open may slip through.
  const std::vector<bool> always = rate_pattern(7, 1000000, 50);
  EXPECT_EQ(always, std::vector<bool>(50, true));
}

TEST_F(SimFaults, ProtocolFaultsCountOnlyTheirCommand) {
  // The rule is set before unlock() on purpose, so the password packet passes by it and would use
  // up the single hit if the 0x19 filter were ignored.
  rule(sim::kFaultAckByte) = {1, 1, 0, 0, 0x19, 0, 0};
  unlock();
  Bytes expected = kVersionReply;
  expected[0] = 0x55;  // default: "unknown error"
  EXPECT_EQ(command(kVersionRequest), expected);
  EXPECT_EQ(command(kVersionRequest), kVersionReply);
  EXPECT_EQ(rule(sim::kFaultAckByte).seen, 2u);  // the password packet did not count
  EXPECT_EQ(rule(sim::kFaultAckByte).hits, 1u);
}

TEST_F(SimFaults, FrameCorruptions) {
  unlock();
  rule(sim::kFaultAckByte) = {1, 1, 0, 0x52, 0, 0, 0};
  Bytes expected = kVersionReply;
  expected[0] = 0x52;
  EXPECT_EQ(command(kVersionRequest), expected);

  rule(sim::kFaultBadHeader) = {1, 1, 0, 0, 0, 0, 0};
  // Starting again from the clean reply removes the 0x52 of the previous step. The CRC bytes stay
  // as they were, since the CRC does not cover the header.
  expected = kVersionReply;
  expected[1] = 0x00;
  EXPECT_EQ(command(kVersionRequest), expected);

  rule(sim::kFaultBadHeader) = {1, 1, 0, 0x81, 0, 0, 0};
  expected[1] = 0x81;
  EXPECT_EQ(command(kVersionRequest), expected);

  rule(sim::kFaultBadCrc) = {1, 1, 0, 0, 0, 0, 0};
  const Bytes corrupted = command(kVersionRequest);
  ASSERT_EQ(corrupted.size(), kVersionReply.size());
  // Only the two CRC bytes may change. How they change is left open, so the test asks just that
  // they differ.
  EXPECT_EQ(Bytes(corrupted.begin(), corrupted.end() - 2), Bytes(kVersionReply.begin(), kVersionReply.end() - 2));
  EXPECT_NE(Bytes(corrupted.end() - 2, corrupted.end()), Bytes(kVersionReply.end() - 2, kVersionReply.end()));
  EXPECT_EQ(command(kVersionRequest), kVersionReply);
}

TEST_F(SimFaults, MessageCodeAnswersInsteadOfActing) {
  // The reply carries code 0x09 in place of 0x00 with a CRC that matches, so a host sees a
  // well-formed refusal. The machine must neither unlock nor erase, and the same password works on
  // the next try.
  rule(sim::kFaultMessageCode) = {1, 1, 0, 0x09, 0x11, 0, 0};
  ASSERT_EQ(exchange({0xF0}, 0), 0u);
  EXPECT_EQ(command(password()), (Bytes{0x00, 0x80, 0x02, 0x00, 0x3B, 0x09, 0x49, 0x55}));
  EXPECT_EQ(m_->bsl.unlocked, 0u);
  EXPECT_EQ(m_->counters.mass_erases, 0u);
  EXPECT_EQ(command(password()), kOk);

  rule(sim::kFaultMessageCode) = {1, 1, 0, 0x0A, 0x10, 0, 0};
  // Core 0x10 with address bytes 00 90 00, low byte first, writes one 0x00 at 0x9000. Memory that
  // still reads 0xFF proves the write was skipped.
  EXPECT_EQ(command(frame({0x10, 0x00, 0x90, 0x00, 0x00})), (Bytes{0x00, 0x80, 0x02, 0x00, 0x3B, 0x0A, 0x2A, 0x65}));
  EXPECT_EQ(m_->memory[0x9000], 0xFF);
}

TEST_F(SimFaults, DroppedWriteIsAcknowledgedButNotDone) {
  unlock();
  rule(sim::kFaultWriteDropped) = {1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(command(frame({0x10, 0x00, 0x90, 0x00, 0x12, 0x34})), kOk);
  EXPECT_EQ(m_->memory[0x9000], 0xFF);
  EXPECT_FALSE(sim::machine_byte_written(*m_, 0x9000));
  // The reset packet is a data block as well: dropped, it restarts nothing and is answered.
  rule(sim::kFaultWriteDropped) = {1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(command({0x80, 0x06, 0x00, 0x10, 0x20, 0x01, 0x00, 0x04, 0xA5, 0x1F, 0x43}), kOk);
  EXPECT_EQ(m_->counters.resets, 0u);
  EXPECT_EQ(m_->mode, static_cast<uint32_t>(sim::kModeBootloader));
  // Other commands do not count for it.
  rule(sim::kFaultWriteDropped) = {1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(command(kVersionRequest), kVersionReply);
  EXPECT_EQ(rule(sim::kFaultWriteDropped).seen, 0u);
}

TEST_F(SimFaults, FlashBitFlipCorruptsTheBlockJustWritten) {
  unlock();
  ASSERT_EQ(command({0x80, 0x01, 0x00, 0x15, 0x64, 0xA3}), kOk);
  // The value is a bit index into the block: 11 is byte 1, bit 3, so 0x34 becomes 0x3C and 0x12
  // stays.
  rule(sim::kFaultFlashBitFlip) = {1, 1, 0, 11, 0, 0, 0};
  EXPECT_EQ(command(frame({0x10, 0x00, 0x90, 0x00, 0x12, 0x34})), kOk);
  EXPECT_EQ(m_->memory[0x9000], 0x12);
  EXPECT_EQ(m_->memory[0x9001], 0x34 ^ 0x08);  // bit 11 of the block
  const Bytes data = {0x12, 0x34};
  const uint16_t crc = sim::machine_crc16(data.data(), 2);
  // Asks the machine for the CRC of two bytes at 0x9000; it arrives low byte first at reply[5] and
  // reply[6]. It must differ from the CRC of the data that was sent, which is how a host can
  // notice the flip.
  const Bytes reply = command(frame({0x16, 0x00, 0x90, 0x00, 0x02, 0x00}));
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_NE(reply[5] | (reply[6] << 8), crc);
}

TEST_F(SimFaults, RefusedPacketsDoNotCount) {
  rule(sim::kFaultAckByte) = {1, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(exchange({0xF0}, 0), 0u);
  // The CRC bytes should be E8 62. The packet is refused with the lone byte 0x52 before the fault
  // plan looks at it, so the waiting rule stays unused.
  EXPECT_EQ(command({0x80, 0x01, 0x00, 0x19, 0x00, 0x00}), Bytes{0x52});
  EXPECT_EQ(rule(sim::kFaultAckByte).seen, 0u);
}

}  // namespace
