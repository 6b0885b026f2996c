// The EC model in-process: board set-up, the application's registers, the channel's handle
// rules, the devices PnpSwitch.exe switches and the sleep bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/driver_channel.h"
#include "core/ec_devices.h"
#include "core/ec_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The caller owns the machine, which starts in application mode with the factory image in flash
// and no handle open.
std::unique_ptr<sim::Machine> make_machine(sim::Board board) {
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  sim::machine_init(*m, board);
  return m;
}

// One exchange as the driver sees it: open, one request with a reply buffer, close.
Bytes exchange(sim::Machine& m, const Bytes& request, uint32_t capacity) {
  // Request and reply share one ioctl, as the registers require. An empty request makes it a plain
  // read, and a capacity of 0 leaves a bootloader reply pending for a later exchange.
  EXPECT_EQ(sim::machine_open(m), 0u);
  Bytes reply(capacity + 8, 0xEE);
  // Starts above any capacity, so a call that stores no count fails the check below.
  uint32_t returned = 0xFFFFFFFFu;
  EXPECT_EQ(
      sim::machine_ioctl(m, request.data(), static_cast<uint32_t>(request.size()), reply.data(), capacity, &returned),
      0u);
  EXPECT_EQ(sim::machine_close(m), 0u);
  EXPECT_LE(returned, capacity);
  // A count beyond the capacity gives an empty reply, so bytes from the spare area are not taken
  // for an answer.
  reply.resize(returned <= capacity ? returned : 0);
  return reply;
}

// The version text register answers with a fixed 32 bytes padded with zeros. The text may fill all
// 32, as no terminator is copied.
Bytes text_reply(const char* text) {
  Bytes out(32, 0);
  std::memcpy(out.data(), text, std::strlen(text));
  return out;
}

TEST(SimMachineInit, DevicesPerBoard) {
  struct Case {
    sim::Board board;
    bool present[sim::kDeviceCount];
  };
  const Case cases[] = {
      {sim::kBoardCorvo8, {true, true, false, true}},
      {sim::kBoardTessel6, {false, true, true, true}},
      {sim::kBoardTessel8, {false, true, false, true}},
  };
  for (const Case& c : cases) {
    auto m = make_machine(c.board);
    EXPECT_EQ(m->magic, sim::kMachineMagic);
    EXPECT_EQ(m->board, static_cast<uint32_t>(c.board));
    EXPECT_EQ(m->mode, static_cast<uint32_t>(sim::kModeApplication));
    // The table is indexed by device number. A device the board has starts enabled, and one it
    // lacks is neither present nor enabled.
    for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
      EXPECT_EQ(m->devices[d].present != 0, c.present[d]) << "board " << c.board << " device " << d;
      EXPECT_EQ(m->devices[d].enabled != 0, c.present[d]) << "board " << c.board << " device " << d;
    }
  }
}

TEST(SimMachineInit, FactoryImageInFlashAndMarkedWritten) {
  auto m = make_machine(sim::kBoardTessel8);
  const uint8_t record[] = {0x01, 0x00, 0x00, 0x00, 'F', 'A', 'C', 'T', 'O', 'R', 'Y', 0x00};
  EXPECT_EQ(0, std::memcmp(m->memory + 0x8000, record, sizeof record));
  // The vector is stored low byte first, as 24 80. It points just past the 36-byte version record:
  // 0x8000 + 36 = 0x8024.
  EXPECT_EQ(m->memory[0xFFFE] | (m->memory[0xFFFF] << 8), 0x8024);
  uint32_t written = 0;
  // Counting over the whole memory shows that no byte outside the record and the vector is marked.
  for (uint32_t a = 0; a < sim::kMemorySize; ++a) written += sim::machine_byte_written(*m, a) ? 1u : 0u;
  EXPECT_EQ(written, 36u + 2u);  // the version record and the reset vector
  EXPECT_TRUE(sim::machine_byte_written(*m, 0x8023));
  EXPECT_FALSE(sim::machine_byte_written(*m, 0x8024));
  EXPECT_TRUE(sim::machine_byte_written(*m, 0xFFFF));
  EXPECT_EQ(m->memory[0x8024], 0xFF);
  EXPECT_EQ(m->memory[0x1800], 0xFF);
}

// Words go out low byte first, so 0x075A is answered as 5A 07. An unknown request still succeeds,
// with a count of zero, and a reply too long for the buffer is cut without an error.
TEST(SimMachineRegisters, AnswersEachRequestInTheSameExchange) {
  auto m = make_machine(sim::kBoardCorvo8);
  m->registers.accessory_id = 0x0101;
  m->registers.charging_status = 0x0200;
  m->registers.internal_soc = 0x075A;
  m->registers.external_soc = 9;
  struct Case {
    uint8_t request;
    uint32_t capacity;
    Bytes reply;
  };
  const Case cases[] = {
      {0x01, 4, {0x01, 0x00, 0x00, 0x00}},
      {0xCC, 32, text_reply("FACTORY")},
      {0x09, 2, {0x01, 0x01}},
      {0x0F, 2, {0x00, 0x02}},
      {0x29, 2, {0x5A, 0x07}},
      {0x33, 2, {0x09, 0x00}},
      {0xCC, 4, {'F', 'A', 'C', 'T'}},  // capped by the reply buffer
      {0x02, 8, {}},                    // unknown request: nothing
      {0x80, 8, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(*m, {c.request}, c.capacity), c.reply) << "request " << int(c.request);
  }
  // One exchange and one ioctl for each of the nine cases, the unknown requests included.
  EXPECT_EQ(m->counters.exchanges, 9u);
  EXPECT_EQ(m->counters.ioctls, 9u);
  EXPECT_EQ(m->mode, static_cast<uint32_t>(sim::kModeApplication));
}

TEST(SimMachineRegisters, VersionOverrideAndWrittenImage) {
  auto m = make_machine(sim::kBoardTessel6);
  // While set, the version registers answer from the override fields and not from the record in
  // flash.
  m->registers.version_override = 1;
  m->registers.version_words[0] = 0x1234;
  m->registers.version_words[1] = 7;
  // Fills the field to its end with no terminator, and the reply must still carry all 32 bytes.
  std::memset(m->registers.version_string, 'X', sizeof m->registers.version_string);
  EXPECT_EQ(exchange(*m, {0x01}, 4), (Bytes{0x34, 0x12, 0x07, 0x00}));
  EXPECT_EQ(exchange(*m, {0xCC}, 32), Bytes(32, 'X'));

  m->registers.version_override = 0;
  // Memory and written marks are separate arrays, so going back to blank flash means clearing both
  // before the new image is written.
  std::memset(m->memory, 0xFF, sizeof m->memory);
  std::memset(m->written, 0, sizeof m->written);
  // The words 65535 and 23 come back as FF FF and 17 00. The text is exactly 32 characters, so it
  // leaves no room for a terminator.
  sim::machine_write_image(*m, 65535, 23, "A version text of 32 characters!");
  EXPECT_EQ(exchange(*m, {0x01}, 4), (Bytes{0xFF, 0xFF, 0x17, 0x00}));
  const char* full = "A version text of 32 characters!";
  EXPECT_EQ(exchange(*m, {0xCC}, 32), Bytes(full, full + 32));
}

TEST(SimMachineRegisters, EntryByteSwitchesToBootloaderWithoutReply) {
  auto m = make_machine(sim::kBoardTessel8);
  EXPECT_EQ(exchange(*m, {0xF0}, 0), Bytes{});
  EXPECT_EQ(m->mode, static_cast<uint32_t>(sim::kModeBootloader));
  EXPECT_EQ(m->bsl.unlocked, 0u);
  EXPECT_EQ(m->counters.bsl_entries, 1u);
  // Register requests mean nothing to the bootloader: 0x01 is a packet with a bad header, and
  // its one-byte NAK comes back in the same exchange.
  EXPECT_EQ(exchange(*m, {0x01}, 4), Bytes{0x51});
  // The NAK was delivered in the exchange above, so nothing is left for this read.
  EXPECT_EQ(exchange(*m, {}, 8), Bytes{});
  // A packet written without a reply buffer keeps its NAK for the next read.
  EXPECT_EQ(exchange(*m, {0xCC}, 0), Bytes{});
  EXPECT_EQ(exchange(*m, {}, 8), Bytes{0x51});
}

TEST(SimMachineChannel, HandleIsExclusiveAndRequired) {
  auto m = make_machine(sim::kBoardTessel8);
  uint8_t reply[4] = {};
  // Starts nonzero to show that even the refused call sets the count to 0.
  uint32_t returned = 77;
  const uint8_t request = 0x01;
  // Error 6 is the Windows code for an invalid handle; close gives the same when nothing is open.
  EXPECT_EQ(sim::machine_ioctl(*m, &request, 1, reply, 4, &returned), 6u);  // no handle
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(sim::machine_close(*m), 6u);
  ASSERT_EQ(sim::machine_open(*m), 0u);
  EXPECT_EQ(sim::machine_open(*m), 32u);  // sharing violation
  EXPECT_EQ(sim::machine_ioctl(*m, &request, 1, reply, 4, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(sim::machine_close(*m), 0u);
  EXPECT_EQ(m->handle_open, 0u);
  // The refused second open left nothing behind: one close is enough to make the channel free
  // again.
  EXPECT_EQ(sim::machine_open(*m), 0u);
  EXPECT_EQ(sim::machine_close(*m), 0u);
  // The calls made without a handle add nothing; the three are the first open, the refused one and
  // the reopening.
  EXPECT_EQ(m->counters.exchanges, 3u);  // the refused open counts too
}

TEST(SimMachineDevices, SwitchesKnownDevicesAndRecordsHistory) {
  const char* battery = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
  const char* hid = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}";
  struct Case {
    const char* guid;
    const char* path;
    bool enable;
    int32_t status;
    uint32_t device;
  };
  auto m = make_machine(sim::kBoardTessel6);
  // A nonzero disable_status makes the machine refuse to disable this device and return that
  // value.
  m->devices[sim::kDeviceBattery2].disable_status = 1167;
  // The order matters: the last two cases enable again what earlier ones disabled, and the history
  // check below expects event i to match case i.
  const Case cases[] = {
      {battery, "ACPI\\PNP0C0A\\1", false, 0, sim::kDeviceBattery1},
      {battery, "ACPI\\PNP0C0A\\2", false, 1167, sim::kDeviceBattery2},  // refuses
      {hid, "ACPI\\SYNP1000\\4&381EF81D&0", false, 0, sim::kDeviceTouchPanel},
      {battery, "ACPI\\PNP0C0A\\0", false, 2, sim::kDeviceBattery0},  // absent on Tessel6
      {hid, "ACPI\\PNP0C0A\\1", false, 2, sim::kDeviceCount},         // wrong class
      {battery, "acpi\\pnp0c0a\\1", false, 2, sim::kDeviceCount},     // exact match only
      {"72631e54-78a4-11d0-bcf7-00aa00b7b32a", "ACPI\\PNP0C0A\\1", false, 2, sim::kDeviceCount},
      {hid, "ACPI\\SYNP1000\\4&381EF81D&0", true, 0, sim::kDeviceTouchPanel},
      {battery, "ACPI\\PNP0C0A\\1", true, 0, sim::kDeviceBattery1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::machine_switch_device(*m, c.guid, c.path, c.enable), c.status) << c.path;
  }
  ASSERT_EQ(m->history_count, 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    // Failures are recorded too. A device the board lacks keeps its own number, while a class and
    // path that match no device are stored as kDeviceCount.
    EXPECT_EQ(m->history[i].device, cases[i].device) << i;
    EXPECT_EQ(m->history[i].enable, cases[i].enable ? 1u : 0u) << i;
    EXPECT_EQ(m->history[i].status, cases[i].status) << i;
  }
  EXPECT_EQ(m->devices[sim::kDeviceBattery1].enabled, 1u);
  EXPECT_EQ(m->devices[sim::kDeviceBattery2].enabled, 1u);  // the refusal changed nothing
  EXPECT_EQ(m->devices[sim::kDeviceTouchPanel].enabled, 1u);
}

TEST(SimMachineDevices, EnableStatusLeavesDeviceDisabledAndHistoryKeepsLatest) {
  const char* battery = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
  auto m = make_machine(sim::kBoardTessel8);
  EXPECT_EQ(sim::machine_switch_device(*m, battery, "ACPI\\PNP0C0A\\1", false), 0);
  // A nonzero enable_status is returned as it stands, and the device stays disabled.
  m->devices[sim::kDeviceBattery1].enable_status = -1;
  EXPECT_EQ(sim::machine_switch_device(*m, battery, "ACPI\\PNP0C0A\\1", true), -1);
  EXPECT_EQ(m->devices[sim::kDeviceBattery1].enabled, 0u);
  m->devices[sim::kDeviceBattery1].enable_status = 0;
  // Two switches came before, so round i is event i + 2 and has the same parity: odd events
  // enable. The last round, 69, is event 71.
  for (uint32_t i = 0; i < 70; ++i) {
    sim::machine_switch_device(*m, battery, "ACPI\\PNP0C0A\\1", (i % 2) != 0);
  }
  // The count runs on past the 64 slots of the history, which overwrites its oldest events. Events
  // 70 and 71 land in slots 6 and 7.
  EXPECT_EQ(m->history_count, 72u);
  // The 72nd event (index 71) is an enable and sits at 71 % 64.
  EXPECT_EQ(m->history[71 % sim::kSwitchHistorySize].enable, 1u);
  EXPECT_EQ(m->history[70 % sim::kSwitchHistorySize].enable, 0u);
  EXPECT_EQ(m->devices[sim::kDeviceBattery1].enabled, 1u);
}

// A sleep of 0 ms still counts as a call: three calls, 1000 + 0 + 200 = 1200 ms.
TEST(SimMachineSleep, AddsToCounters) {
  auto m = make_machine(sim::kBoardTessel8);
  sim::machine_sleep(*m, 1000);
  sim::machine_sleep(*m, 0);
  sim::machine_sleep(*m, 200);
  EXPECT_EQ(m->counters.sleep_calls, 3u);
  EXPECT_EQ(m->counters.slept_ms, 1200u);
  sim::machine_reset_counters(*m);
  EXPECT_EQ(m->counters.sleep_calls, 0u);
  EXPECT_EQ(m->counters.slept_ms, 0u);
}

}  // namespace
