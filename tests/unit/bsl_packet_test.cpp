/*
 * Checks the bytes that go out to the boot loader: the CRC, the packet builder and the ready-made
 * packets. A packet is 0x80, a two-byte length, the command, three address bytes for the commands
 * that carry one, the data, and the CRC; multi-byte values go low byte first. The CRC tests come
 * first because the packet tests rest on them: the CRC covers the part from the command to the end
 * of the data. The fixed packets are then compared with what fill_bsl_packet builds, so the two
 * cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bsl/bsl_crc16.h"
#include "bsl/bsl_packet.h"
#include "bsl/fixed_packets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One byte per character; the terminator of a literal is not part of the string and so not of the
// result.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// --- bsl_crc16 ---------------------------------------------------------------------------------

struct CrcCase {
  const char* name;
  Bytes input;
  std::uint16_t expected;
};

void PrintTo(const CrcCase& c, std::ostream* out) { *out << c.name; }

class BslCrc16Test : public ::testing::TestWithParam<CrcCase> {};

TEST_P(BslCrc16Test, MatchesKnownValue) {
  const CrcCase& c = GetParam();
  // For the row Empty the pointer may be null, so a length of 0 must not lead to a read.
  EXPECT_EQ(bsl_crc16(c.input.data(), static_cast<std::uint32_t>(c.input.size())), c.expected);
}

// Empty shows the start value 0xFFFF coming back unchanged, so nothing is applied to the result at
// the end. 0x29B1 is the well-known check value for this start value and the polynomial 0x1021.
// Several rows return in the packet table below with their bytes swapped: {0x1C, 0x02} gives
// 0x7B53, sent as 0x53 0x7B.
INSTANTIATE_TEST_SUITE_P(
    Vectors, BslCrc16Test,
    ::testing::Values(CrcCase{"Empty", {}, 0xFFFFu}, CrcCase{"Check123456789", bytes_of("123456789"), 0x29B1u},
                      CrcCase{"ChangeBaud", {0x52, 0x02}, 0x5590u},
                      CrcCase{"DataResponse", {0x3A, 0x04, 0x01}, 0x121Du}, CrcCase{"Byte1A", {0x1A}, 0x528Bu},
                      CrcCase{"VersionCommand", {0x19}, 0x62E8u}, CrcCase{"VendorVersion", {0x1C, 0x02}, 0x7B53u},
                      CrcCase{"MassErase", {0x15}, 0xA364u}, CrcCase{"MessageSuccess", {0x3B, 0x00}, 0xC460u},
                      CrcCase{"MessagePassword", {0x3B, 0x05}, 0x94C5u},
                      CrcCase{"MessageInvalidFw", {0x3B, 0x09}, 0x5549u}),
    [](const ::testing::TestParamInfo<CrcCase>& p) { return std::string(p.param.name); });

TEST(BslCrc16, StepFoldsOneByteLikeTheWholeFunction) {
  const Bytes input = bytes_of("123456789");
  // The step function leaves the start value to its caller; any other one would give a different
  // CRC from bsl_crc16.
  std::uint16_t crc = 0xFFFFu;
  for (std::uint8_t b : input) crc = bsl_crc16_step(crc, b);
  EXPECT_EQ(crc, 0x29B1u);
}

// --- fill_bsl_packet ---------------------------------------------------------------------------

struct PacketCase {
  const char* name;
  std::uint8_t command;
  // The low 24 bits are sent, low byte first, and just for commands that carry an address:
  // 0x001800 becomes 0x00 0x18 0x00.
  std::uint32_t address;
  Bytes data;
  Bytes expected;  // the whole packet
};

void PrintTo(const PacketCase& c, std::ostream* out) { *out << c.name; }

class FillBslPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(FillBslPacketTest, BuildsPacketByteForByte) {
  const PacketCase& c = GetParam();
  BslPacket packet;
  std::memset(packet, 0xEE, sizeof packet);  // whatever was there before must not survive
  // A value no row expects, so a length that is never set cannot pass by chance.
  std::uint16_t packet_length = 0xBEEF;
  ASSERT_EQ(fill_bsl_packet(c.command, c.address, c.data.empty() ? nullptr : c.data.data(),
                            static_cast<std::uint16_t>(c.data.size()), packet, packet_length),
            0);
  // Has to stop the test on a mismatch: the lines below use packet_length as a bound for reading
  // the buffer.
  ASSERT_EQ(packet_length, c.expected.size());
  EXPECT_EQ(Bytes(packet, packet + packet_length), c.expected);
  // The rest of the buffer must be zero, not the 0xEE it was filled with.
  for (std::uint32_t i = packet_length; i < kBslPacketSize; ++i) {
    ASSERT_EQ(packet[i], 0u) << "byte " << i << " beyond the packet";
  }
  // The length field counts command, address and data: everything between it and the CRC.
  EXPECT_EQ(packet[1] + 256u * packet[2], packet_length - 5u);
}

// SoftwareReset traced: address 0x000120 becomes 0x20 0x01 0x00, the length is 1 command + 3
// address + 2 data = 6, sent as 0x06 0x00, and the CRC 0x431F is sent as 0x1F 0x43. That makes 11
// bytes, 5 more than the length field says: the header, the length field and the CRC.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FillBslPacketTest,
    ::testing::Values(
        PacketCase{"TxBslVersion", 0x19, 0, {}, {0x80, 0x01, 0x00, 0x19, 0xE8, 0x62}},
        PacketCase{"VendorVersion", 0x1C, 0, {0x02}, {0x80, 0x02, 0x00, 0x1C, 0x02, 0x53, 0x7B}},
        PacketCase{"MassErase", 0x15, 0, {}, {0x80, 0x01, 0x00, 0x15, 0x64, 0xA3}},
        PacketCase{"EraseSegmentInfoD", 0x12, 0x001800, {}, {0x80, 0x04, 0x00, 0x12, 0x00, 0x18, 0x00, 0xD5, 0xF8}},
        PacketCase{"SoftwareReset",
                   0x10,
                   0x000120,
                   {0x04, 0xA5},
                   {0x80, 0x06, 0x00, 0x10, 0x20, 0x01, 0x00, 0x04, 0xA5, 0x1F, 0x43}},
        // Address bits above 23 are never sent.
        PacketCase{
            "AddressHighBitsDropped", 0x12, 0xFF001800, {}, {0x80, 0x04, 0x00, 0x12, 0x00, 0x18, 0x00, 0xD5, 0xF8}},
        // A command that carries an address always gets its three bytes, also for address 0.
        PacketCase{"ZeroAddressStillWritten", 0x12, 0, {}, {0x80, 0x04, 0x00, 0x12, 0x00, 0x00, 0x00, 0x0F, 0x72}},
        // A command without address never gets address bytes, whatever the argument.
        PacketCase{"AddressIgnoredWithoutAddressCommand", 0x15, 0x123456, {}, {0x80, 0x01, 0x00, 0x15, 0x64, 0xA3}},
        PacketCase{"CrcCheckRange",
                   0x16,
                   0x8000,
                   {0xF0, 0x00},
                   {0x80, 0x06, 0x00, 0x16, 0x00, 0x80, 0x00, 0xF0, 0x00, 0x8C, 0x57}}),
    [](const ::testing::TestParamInfo<PacketCase>& p) { return std::string(p.param.name); });

TEST(FillBslPacket, LargestPacketsHaveTheirLengthFields) {
  Bytes data(240);
  // 7 and 256 share no factor, so the 240 bytes all differ and a shifted or repeated copy cannot
  // go unnoticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7u + 1u);

  BslPacket packet;
  std::uint16_t packet_length = 0;
  // With an address the total is 1 + 2 + 1 + 3 + 240 + 2 = 249, and the length field is 1 + 3 +
  // 240 = 244, or 0xF4.
  ASSERT_EQ(fill_bsl_packet(0x10, 0x00FFEE, data.data(), 240, packet, packet_length), 0);
  EXPECT_EQ(packet_length, 249u);
  EXPECT_EQ(packet[1], 0xF4u);
  EXPECT_EQ(packet[2], 0x00u);
  EXPECT_EQ(packet[4], 0xEEu);
  EXPECT_EQ(packet[5], 0xFFu);
  EXPECT_EQ(packet[6], 0x00u);
  EXPECT_EQ(Bytes(packet + 7, packet + 247), data);
  // Starts at the command, index 3, and leaves out the header and the length field.
  const std::uint16_t crc = bsl_crc16(packet + 3, 244);
  EXPECT_EQ(packet[247], crc & 0xFFu);
  EXPECT_EQ(packet[248], crc >> 8);

  // Command 0x11 carries no address, so the data moves forward to index 4, the length field drops
  // by 3 to 241, or 0xF1, and the total to 246. The buffer still holds the previous packet.
  ASSERT_EQ(fill_bsl_packet(0x11, 0, data.data(), 240, packet, packet_length), 0);
  EXPECT_EQ(packet_length, 246u);
  EXPECT_EQ(packet[1], 0xF1u);
  EXPECT_EQ(packet[2], 0x00u);
  EXPECT_EQ(Bytes(packet + 4, packet + 244), data);
}

TEST(FillBslPacket, TooMuchDataLeavesBufferAndLengthAlone) {
  Bytes data(241, 0x5A);
  // 241 is one more than the limit. 0xFFFF claims far more than the vector holds, so the refusal
  // must come before any data is read.
  for (std::uint16_t length : {std::uint16_t{241}, std::uint16_t{0xFFFF}}) {
    BslPacket packet;
    std::memset(packet, 0xC3, sizeof packet);
    std::uint16_t packet_length = 1234;
    // 6 is the result for too much data. Both outputs must stay as they were, so a caller cannot
    // rely on them after a refusal.
    EXPECT_EQ(fill_bsl_packet(0x10, 0x8000, data.data(), length, packet, packet_length), 6);
    EXPECT_EQ(packet_length, 1234u);
    for (std::uint8_t b : packet) ASSERT_EQ(b, 0xC3u);
  }
}

// --- the fixed packets -------------------------------------------------------------------------

TEST(FixedPackets, PasswordPacketIsThirtyTwoOnesAndItsCrc) {
  // 0x21 is 33: the command and the 32 data bytes. The CRC 0xE69E is appended low byte first.
  Bytes expected = {0x80, 0x21, 0x00, 0x11};
  expected.insert(expected.end(), 32, 0xFF);
  expected.push_back(0x9E);
  expected.push_back(0xE6);
  EXPECT_EQ(Bytes(kPasswordPacket, kPasswordPacket + kPasswordPacketLength), expected);
}

TEST(FixedPackets, EachEqualsWhatFillBslPacketBuilds) {
  const Bytes password(32, 0xFF);
  const Bytes vendor = {0x02};
  const struct {
    std::uint8_t command;
    // Null for a command without data; the loop then passes a null pointer and the length 0.
    const Bytes* data;
    const std::uint8_t* image;
    std::uint16_t length;
  } cases[] = {{0x11, &password, kPasswordPacket, kPasswordPacketLength},
               {0x19, nullptr, kVersionPacket, kVersionPacketLength},
               {0x1C, &vendor, kVendorVersionPacket, kVendorVersionPacketLength}};
  for (const auto& c : cases) {
    BslPacket packet;
    std::uint16_t packet_length = 0;
    // The address is 0 and has no effect, because none of these three commands carries one.
    ASSERT_EQ(fill_bsl_packet(c.command, 0, c.data ? c.data->data() : nullptr,
                              static_cast<std::uint16_t>(c.data ? c.data->size() : 0), packet, packet_length),
              0);
    EXPECT_EQ(Bytes(packet, packet + packet_length), Bytes(c.image, c.image + c.length))
        << "command 0x" << std::hex << unsigned{c.command};
  }
}

}  // namespace
