// `ulpmc-sim status` and `ulpmc-sim set` byte for byte: the whole text and JSON of a machine with
// every shown field away from its default, what each setting changes in the machine, and the exact
// message of every refused setting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ec_machine.h"
#include "host/sim_state.h"
#include "support/process.h"
#include "support/sim_machine.h"

namespace {

// Each test gets a fresh fixture and so an empty temporary directory. A test writes a machine into
// it with save_machine, starts the real ulpmc-sim binary as a child process, then checks what the
// child printed or reads the stored machine back with load(). The directory is the only link
// between test and child, so a machine must be saved before the command that needs it runs.
class SimStatus : public ::testing::Test {
 protected:
  // Takes the arguments by value because the path of the binary is put in front of them. The same
  // directory goes in twice, as the directory run_process gets and as ULPMC_SIM_DIR, where the
  // command looks for the machine.
  test::ProcessResult sim(std::vector<std::string> args) {
    args.insert(args.begin(), ULPMC_SIM_BIN);
    return test::run_process(args, dir_.path(), {{"ULPMC_SIM_DIR", dir_.path()}});
  }

  // Reads the stored state afresh, so a test sees what the child left on disk and not its own
  // copy. EXPECT_TRUE is used because the ASSERT macros return without a value and cannot stand in
  // a function that returns one; after a failed load the caller still gets a machine object.
  std::unique_ptr<sim::Machine> load() {
    std::unique_ptr<sim::Machine> machine(new sim::Machine());
    EXPECT_TRUE(sim::load_machine(dir_.path(), *machine));
    return machine;
  }

  test::TempDir dir_;
};

// A Corvo8 machine with each field status shows set to a value of its own, the switch history
// wrapped round, one fault active and one spent, and a handle left open.
std::unique_ptr<sim::Machine> busy_machine() {
  // machine_init has to come before the assignments, which replace chosen fields of a complete
  // Corvo8 machine. What is not assigned here keeps its initial value, such as the 38 programmed
  // bytes that both outputs report.
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  sim::machine_init(*m, sim::kBoardCorvo8);
  m->mode = sim::kModeBootloader;
  m->handle_open = 1;
  // Above 2147483647, the largest signed 32-bit value, so a state printed as signed would come out
  // wrong.
  m->rng_state = 4000000000u;
  m->virtual_clock = 1;
  m->elevated = 0;
  // In order: accessory id, charging status, internal and external charge, the override flag and
  // the two version words, shown as 0002_0007. The empty braces fill the version string with zero
  // bytes, which the copy below relies on.
  m->registers = {0x0001, 0x0200, 9, 65535, 1, {2, 7}, {}};
  // Exactly nine bytes: B, space, quote, 9, quote, backslash, 0x01, 0xC3 and 0xA9. The literal's
  // own terminator is not copied; the zeros already in the array end the string. The text output
  // prints these bytes raw, while the JSON output has to escape them.
  std::memcpy(m->registers.version_string, "B \"9\"\\\x01\xC3\xA9", 9);
  m->bsl.vendor = 2;
  m->bsl.ci = 0x0A;
  m->bsl.api = 0xFF;
  m->bsl.pi = 3;
  // The two lock flags get opposite values so that swapping them would show. The JSON output
  // reports them inverted: unlocked 1 becomes "locked": false, and info_a_unlocked 0 becomes
  // "info_a_locked": true.
  m->bsl.unlocked = 1;
  m->bsl.info_a_unlocked = 0;
  m->bsl.password_from_vectors = 1;
  m->bsl.reject_rule = 0;
  m->bsl.vendor_version = 0x42;
  m->bsl.next_main_address = 0x8200;
  m->bsl.reply_length = 8;
  // The first four values are present, enabled, disable status and enable status. With both
  // statuses 0 the text line is just the state, here "disabled".
  m->devices[sim::kDeviceBattery0] = {1, 0, 0, 0, 0};
  // The non-zero statuses add "(disable gives 1167, enable gives -3)" to the text line, the
  // negative one proving that the sign is kept. The last value, 2, appears in neither expected
  // output.
  m->devices[sim::kDeviceBattery1] = {1, 1, 1167, -3, 2};
  m->devices[sim::kDeviceBattery2] = {0, 0, 0, 0, 0};
  // One non-zero status is enough for the text to show both: "disable gives 0, enable gives 5".
  m->devices[sim::kDeviceTouchPanel] = {1, 1, 0, 5, 0};
  // Writes two events more than the ring holds. With 64 slots, i = 64 and i = 65 overwrite slots 0
  // and 1, so the events for i = 2 to 65 survive and the oldest one lies in slot 2, not slot 0.
  for (uint32_t i = 0; i < sim::kSwitchHistorySize + 2; ++i) {
    sim::SwitchEvent& event = m->history[i % sim::kSwitchHistorySize];
    // The modulus is one more than the number of devices, so every fifth event carries a number
    // that belongs to no device and is shown as "unknown". For i = 64, 64 % 5 = 4 gives "65:
    // disable unknown -> 64".
    event.device = i % (sim::kDeviceCount + 1);
    event.enable = i % 2;
    // The status equals i, which ties each printed line to one event. Only the newest event gets
    // -1, to cover a negative status.
    event.status = i == sim::kSwitchHistorySize + 1 ? -1 : static_cast<int32_t>(i);
  }
  // Counts the events ever recorded, not the slots in use, so it may exceed the ring size. The
  // output derives the event numbers from it: 66 recorded and 64 kept means the list runs from 3
  // to 66.
  m->history_count = sim::kSwitchHistorySize + 2;
  // In order: nth, times, rate, value, command, seen, hits. Command 0 is shown as "any" in the
  // text. One hit out of three allowed leaves this rule active.
  m->faults[sim::kFaultOpenRefused] = {2, 3, 500, 5, 0, 4, 1};
  // With nth and rate both 0 this rule is off, yet its value, command and counts are still shown,
  // so the output must not drop inactive rules that carry data.
  m->faults[sim::kFaultAckByte] = {0, 0, 0, 0x52, 0x19, 7, 2};
  // In the order the text prints them up to the blocks written, then 8 sleep calls and 5000000000
  // ms slept. The last number is larger than 4294967296, so it survives only if it stays 64 bits
  // wide from the file to the output.
  m->counters = {11, 22, 3, 44, 5, 6, 7, 8, 5000000000ull};
  return m;
}

// The start of the output, up to the first event still in the ring. The bases differ by field: the
// bootloader version is in hexadecimal, while vendor version 0x42 is printed as 66. The heading
// counts all 66 events although the list below it begins at 3.
const char kBusyText[] =
    "board:       Corvo8\n"
    "mode:        bootloader (an EC handle is open)\n"
    "firmware:    0002_0007 \"B \"9\"\\\x01\xC3\xA9\" (override)\n"
    "registers:   accessory-id 0x0001, charging-status 0x0200, internal-soc 9, external-soc 65535\n"
    "bootloader:  version 02.0A.FF.03, unlocked, info A locked, password vectors, reject rule off, vendor version "
    "66, next main address 0x8200, reply pending 8 bytes\n"
    "clock:       virtual, slept 5000000000 ms in 8 calls, rng state 4000000000\n"
    "counters:    11 exchanges, 22 ioctls, 3 bootloader entries, 44 packets, 5 resets, 6 mass erases, 7 blocks "
    "written\n"
    "programmed:  38 bytes\n"
    "devices:\n"
    "  battery0    disabled\n"
    "  battery1    enabled (disable gives 1167, enable gives -3)\n"
    "  battery2    absent\n"
    "  touchpanel  enabled (disable gives 0, enable gives 5)\n"
    "switch history (66):\n"
    "  3: disable battery2 -> 2\n";

// Compares the start and the end of the output exactly. The 61 lines between them, events 4 to 64,
// are not compared here; the JSON test covers those events.
TEST_F(SimStatus, TextShowsEveryField) {
  ASSERT_TRUE(sim::save_machine(dir_.path(), *busy_machine()));
  const test::ProcessResult status = sim({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out.substr(0, std::strlen(kBusyText)), kBusyText);
  const std::string tail =
      "  65: disable unknown -> 64\n"
      "  66: enable battery0 -> -1\n"
      "faults:\n"
      "  open-refused     nth 2, times 3, rate 500 ppm, value 5, command any; seen 4, hits 1\n"
      "  ack-byte         nth 0, times 0, rate 0 ppm, value 82, command 0x19; seen 7, hits 2 (off)\n";
  // Must stop the test on failure: the subtraction below is unsigned, and with a shorter output it
  // would wrap to a huge position that makes substr throw.
  ASSERT_GE(status.out.size(), tail.size());
  EXPECT_EQ(status.out.substr(status.out.size() - tail.size()), tail);
  EXPECT_EQ(status.err, "");
}

TEST_F(SimStatus, JsonShowsEveryField) {
  ASSERT_TRUE(sim::save_machine(dir_.path(), *busy_machine()));
  const test::ProcessResult status = sim({"status", "--json"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  // Both sides are compared as parsed values, so key order and spacing do not matter, but a
  // missing or additional key fails. The events and the faults start out empty here and are filled
  // in below. Hexadecimal inputs appear in decimal: 0x0200 is 512 and 0x8200 is 33280.
  nlohmann::json expected = nlohmann::json::parse(R"({
    "board": "corvo8",
    "mode": "bootloader",
    "handle_open": true,
    "fw_version": {"words": [2, 7], "string": "B \"9\"\\\u0001\u00c3\u00a9", "override": true},
    "registers": {"accessory_id": 1, "charging_status": 512, "internal_soc": 9, "external_soc": 65535},
    "bootloader": {"vendor": 2, "ci": 10, "api": 255, "pi": 3, "locked": false, "info_a_locked": true,
                   "password": "vectors", "reject_rule": false, "vendor_version": 66, "next_main_address": 33280,
                   "pending_reply_bytes": 8},
    "counters": {"exchanges": 11, "ioctls": 22, "bsl_entries": 3, "bsl_packets": 44, "resets": 5, "mass_erases": 6,
                 "blocks_written": 7, "sleep_calls": 8, "slept_ms": 5000000000},
    "elevated": 0,
    "clock": {"mode": "virtual", "slept_ms": 5000000000, "sleep_calls": 8},
    "rng_state": 4000000000,
    "devices": {
      "battery0": {"present": true, "enabled": false, "state": "disabled", "disable_status": 0, "enable_status": 0},
      "battery1": {"present": true, "enabled": true, "state": "enabled", "disable_status": 1167, "enable_status": -3},
      "battery2": {"present": false, "enabled": false, "state": "absent", "disable_status": 0, "enable_status": 0},
      "touchpanel": {"present": true, "enabled": true, "state": "enabled", "disable_status": 0, "enable_status": 5}
    },
    "switch_history": {"count": 66, "events": []},
    "faults": {},
    "written_bytes": 38
  })");
  // The history keeps the last 64 events, oldest first: events 3 to 66 of busy_machine.
  const char* const names[] = {"battery0", "battery1", "battery2", "touchpanel", "unknown"};
  // Starts at 2 because the events for i = 0 and i = 1 were overwritten, and repeats the formulas
  // of busy_machine. The first entry is battery2, enable false, status 2.
  for (uint32_t i = 2; i < sim::kSwitchHistorySize + 2; ++i) {
    expected["switch_history"]["events"].push_back(
        {{"device", names[i % 5]},
         {"enable", i % 2 == 1},
         {"status", i == sim::kSwitchHistorySize + 1 ? -1 : static_cast<int>(i)}});
  }
  const nlohmann::json quiet = {{"active", false}, {"nth", 0},     {"times", 0}, {"rate_ppm", 0},
                                {"value", 0},      {"command", 0}, {"seen", 0},  {"hits", 0}};
  // Nine untouched kinds, plus the two set below, make up the complete fault object; a new fault
  // kind in the simulator has to be added here or the comparison fails.
  for (const char* kind : {"interface-absent", "ioctl-failure", "close-failure", "short-reply", "bad-crc", "bad-header",
                           "message-code", "write-dropped", "flash-bit-flip"}) {
    expected["faults"][kind] = quiet;
  }
  expected["faults"]["open-refused"] = nlohmann::json::parse(
      R"({"active": true, "nth": 2, "times": 3, "rate_ppm": 500, "value": 5, "command": 0, "seen": 4, "hits": 1})");
  expected["faults"]["ack-byte"] = nlohmann::json::parse(
      R"({"active": false, "nth": 0, "times": 0, "rate_ppm": 0, "value": 82, "command": 25, "seen": 7, "hits": 2})");
  // With the last argument false, bad JSON gives a discarded value instead of an exception. It
  // does not equal the expected object, so the check below fails and prints the raw output.
  const nlohmann::json shown = nlohmann::json::parse(status.out, nullptr, false);
  // Parsing undoes the escapes, so equality cannot tell an escaped character from a raw one. That
  // is why the raw text is searched as well.
  EXPECT_EQ(shown, expected) << status.out;
  // The text is ASCII: each byte of the register text above 0x7F shows as the character of its code.
  EXPECT_NE(status.out.find(R"("string": "B \"9\"\\\u0001\u00c3\u00a9")"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.back(), '\n');
}

// The counterpart of the busy machine: it pins which parts vanish when there is nothing to say,
// namely the open handle note, the override mark and the device statuses, and that an empty fault
// list reads "none".
TEST_F(SimStatus, EmptyHistoryAndNoFaults) {
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  sim::machine_init(*m, sim::kBoardTessel6);
  ASSERT_TRUE(sim::save_machine(dir_.path(), *m));
  const test::ProcessResult text = sim({"status"});
  EXPECT_EQ(text.out,
            "board:       Tessel6\n"
            "mode:        application\n"
            "firmware:    0001_0000 \"FACTORY\"\n"
            "registers:   accessory-id 0x0000, charging-status 0x0000, internal-soc 100, external-soc 100\n"
            "bootloader:  version 00.01.01.01, locked, info A locked, password ff, reject rule off, vendor version "
            "0, next main address 0x8000, reply pending 0 bytes\n"
            "clock:       real, slept 0 ms in 0 calls, rng state 625341585\n"
            "counters:    0 exchanges, 0 ioctls, 0 bootloader entries, 0 packets, 0 resets, 0 mass erases, 0 "
            "blocks written\n"
            "programmed:  38 bytes\n"
            "devices:\n"
            "  battery0    absent\n"
            "  battery1    enabled\n"
            "  battery2    enabled\n"
            "  touchpanel  enabled\n"
            "switch history (0):\n"
            "faults:\n"
            "  none\n");
  // Not const because indexing a mutable object with a missing key yields null, which then fails
  // the comparison.
  nlohmann::json json = nlohmann::json::parse(sim({"status", "--json"}).out, nullptr, false);
  EXPECT_EQ(json["switch_history"], nlohmann::json::parse(R"({"count": 0, "events": []})"));
  // Unlike the text, which says "none", the JSON lists each fault kind even when it is inactive.
  EXPECT_EQ(json["faults"].size(), sim::kFaultKindCount);
  for (const auto& fault : json["faults"].items()) EXPECT_EQ(fault.value()["active"], false) << fault.key();
}

// Each setting, given through the command line, and what it changes in the machine.
TEST_F(SimStatus, SettingsChangeTheirFields) {
  std::unique_ptr<sim::Machine> fresh(new sim::Machine());
  sim::machine_init(*fresh, sim::kBoardCorvo8);
  // The settings of a case go into a single set command. The check is a plain function pointer, so
  // its lambdas cannot capture anything and must judge by the machine alone.
  struct Case {
    std::vector<std::string> settings;
    bool (*holds)(const sim::Machine&);
  };
  // The order matters: the cases run one after another on the same stored machine, which is not
  // reset between them. The fw-version case, for example, expects the string "Build 9" that the
  // fw-string case left behind.
  const Case cases[] = {
      {{"vendor=2"}, [](const sim::Machine& m) { return m.bsl.vendor == 2 && m.bsl.reject_rule == 1; }},
      {{"vendor=0"}, [](const sim::Machine& m) { return m.bsl.vendor == 0 && m.bsl.reject_rule == 0; }},
      {{"ci=0x0A", "api=255", "pi=7"},
       [](const sim::Machine& m) { return m.bsl.ci == 10 && m.bsl.api == 255 && m.bsl.pi == 7; }},
      {{"accessory-id=1", "charging-status=0x0200", "internal-soc=9", "external-soc=65535"},
       [](const sim::Machine& m) {
         return m.registers.accessory_id == 1 && m.registers.charging_status == 0x200 &&
                m.registers.internal_soc == 9 && m.registers.external_soc == 65535;
       }},
      {{"fw-string=Build 9"},
       [](const sim::Machine& m) {
         // Setting only the string switches the override on and leaves the version words at 1 and
         // 0.
         return m.registers.version_override == 1 && std::strcmp(m.registers.version_string, "Build 9") == 0 &&
                m.registers.version_words[0] == 1 && m.registers.version_words[1] == 0;
       }},
      {{"fw-version=3.14"},
       [](const sim::Machine& m) {
         // The reverse: setting the words 3 and 14 keeps the string set earlier.
         return m.registers.version_override == 1 && m.registers.version_words[0] == 3 &&
                m.registers.version_words[1] == 14 && std::strcmp(m.registers.version_string, "Build 9") == 0;
       }},
      {{"fw-string=image"}, [](const sim::Machine& m) { return m.registers.version_override == 0; }},
      {{"clock=virtual", "elevated=0", "seed=4294967295"},
       [](const sim::Machine& m) { return m.virtual_clock == 1 && m.elevated == 0 && m.rng_state == 4294967295u; }},
      {{"clock=real", "elevated=1"}, [](const sim::Machine& m) { return m.virtual_clock == 0 && m.elevated == 1; }},
      {{"password=vectors", "reject-rule=on"},
       [](const sim::Machine& m) { return m.bsl.password_from_vectors == 1 && m.bsl.reject_rule == 1; }},
      {{"password=ff", "reject-rule=off"},
       [](const sim::Machine& m) { return m.bsl.password_from_vectors == 0 && m.bsl.reject_rule == 0; }},
      {{"mode=bootloader"}, [](const sim::Machine& m) { return m.mode == sim::kModeBootloader; }},
      {{"mode=application"}, [](const sim::Machine& m) { return m.mode == sim::kModeApplication; }},
      {{"handle-open=0"}, [](const sim::Machine& m) { return m.handle_open == 0 && m.exchange_faults == 0; }},
      {{"device.battery1.present=0", "device.battery2.enabled=0"},
       [](const sim::Machine& m) { return m.devices[1].present == 0 && m.devices[2].enabled == 0; }},
      {{"device.touchpanel.disable-status=-7", "device.battery0.enable-status=1167",
        "device.battery0.enable-refusals=3"},
       [](const sim::Machine& m) {
         return m.devices[3].disable_status == -7 && m.devices[0].enable_status == 1167 &&
                m.devices[0].enable_refusals == 3;
       }},
      {{"fault.bad-crc=nth:2,times:3,rate:10,value:0x52,command:0x19"},
       [](const sim::Machine& m) {
         const sim::FaultRule& f = m.faults[sim::kFaultBadCrc];
         return f.nth == 2 && f.times == 3 && f.rate_ppm == 10 && f.value == 0x52 && f.command == 0x19;
       }},
      {{"fault.bad-crc=off"},
       [](const sim::Machine& m) {
         // Starts from the rule the previous case stored, so this shows that "off" clears value
         // and command too, not just the trigger fields.
         const sim::FaultRule& f = m.faults[sim::kFaultBadCrc];
         return f.nth == 0 && f.times == 0 && f.rate_ppm == 0 && f.value == 0 && f.command == 0;
       }},
  };
  ASSERT_TRUE(sim::save_machine(dir_.path(), *fresh));
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const test::ProcessResult set = sim(args);
    // Stops at the first refused command, since later cases build on the state of earlier ones.
    ASSERT_EQ(set.exit_code, 0) << c.settings[0] << ": " << set.err;
    EXPECT_EQ(set.err, "");
    EXPECT_TRUE(c.holds(*load())) << c.settings[0];
  }
}

// The bootloader state a mode change leaves, and the counters reset-counters clears.
TEST_F(SimStatus, ModeAndCounterSettingsResetTheirState) {
  // Starts from the busy machine because its fields differ from zero: unlocked is 1, a reply of 8
  // bytes is pending, and 66 events are recorded.
  std::unique_ptr<sim::Machine> m = busy_machine();
  ASSERT_TRUE(sim::save_machine(dir_.path(), *m));
  // reset-counters is given without an equals sign, unlike the other settings.
  ASSERT_EQ(sim({"set", "mode=application", "reset-counters"}).exit_code, 0);
  const std::unique_ptr<sim::Machine> after = load();
  EXPECT_EQ(after->bsl.unlocked, 0u);
  EXPECT_EQ(after->bsl.info_a_unlocked, 0u);
  EXPECT_EQ(after->bsl.reply_length, 0u);
  EXPECT_EQ(after->history_count, 0u);
  EXPECT_EQ(after->counters.exchanges, 0u);
  EXPECT_EQ(after->faults[sim::kFaultAckByte].hits, 0u);
  EXPECT_EQ(after->faults[sim::kFaultAckByte].value, 0x52u);  // the rule itself stays
}

// Each bad setting follows a valid vendor=1 in the same command, so the refusal must hold back the
// accepted setting too: a command takes effect as a whole or not at all.
TEST_F(SimStatus, RefusedSettingsSayWhyAndChangeNothing) {
  std::unique_ptr<sim::Machine> fresh(new sim::Machine());
  sim::machine_init(*fresh, sim::kBoardCorvo8);
  ASSERT_TRUE(sim::save_machine(dir_.path(), *fresh));
  struct Case {
    const char* setting;
    // Only the reason. The loop below adds the command name in front and "; nothing changed"
    // behind it.
    const char* message;
  };
  // Many values lie just past a limit: 256 for a byte, 65536 for a word, 4294967296 for the seed,
  // 33 characters for a 32-character string, 1000001 for a rate. Others pin the parsing: "FF" is
  // refused where "ff" is accepted, and a trailing comma counts as one more, empty, fault setting.
  const Case cases[] = {
      {"vendor=3", "vendor takes 0, 1 or 2"},
      {"ci=256", "'ci' takes a number from 0 to 255"},
      {"api=x", "'api' takes a number from 0 to 255"},
      {"pi=-1", "'pi' takes a number from 0 to 255"},
      {"accessory-id=65536", "'accessory-id' takes a number from 0 to 65535"},
      {"charging-status=", "'charging-status' takes a number from 0 to 65535"},
      {"internal-soc=0x10000", "'internal-soc' takes a number from 0 to 65535"},
      {"external-soc=1.5", "'external-soc' takes a number from 0 to 65535"},
      {"fw-version=1", "fw-version takes W1.W2 (words 0 to 65535) or image"},
      {"fw-version=1.65536", "fw-version takes W1.W2 (words 0 to 65535) or image"},
      {"fw-string=123456789012345678901234567890123", "fw-string is longer than 32 characters"},
      {"clock=fast", "clock takes virtual or real"},
      {"elevated=2", "elevated takes 1 (administrator rights) or 0"},
      {"seed=4294967296", "seed takes a number from 0 to 4294967295"},
      {"password=FF", "password takes ff or vectors"},
      {"reject-rule=1", "reject-rule takes on or off"},
      {"mode=bsl", "mode takes application or bootloader"},
      {"handle-open=1", "handle-open can only be set to 0 (releases a handle left by a crashed process)"},
      {"reset-counters=2", "reset-counters takes no value"},
      {"device.battery3.present=1",
       "unknown device in 'device.battery3.present' (battery0, battery1, battery2, "
       "touchpanel)"},
      {"device.battery0=1", "unknown device in 'device.battery0' (battery0, battery1, battery2, touchpanel)"},
      {"device.battery0.present=2", "'device.battery0.present' takes 0 or 1"},
      {"device.touchpanel.enabled=x", "'device.touchpanel.enabled' takes 0 or 1"},
      {"device.battery1.disable-status=x", "'device.battery1.disable-status' takes a number"},
      {"device.battery1.enable-status=", "'device.battery1.enable-status' takes a number"},
      {"device.battery1.enable-refusals=1000001", "'device.battery1.enable-refusals' takes a count"},
      {"device.battery1.colour=1",
       "unknown device setting 'device.battery1.colour' (present, enabled, disable-status, enable-status, "
       "enable-refusals)"},
      {"fault.lightning=nth:1", "unknown fault 'lightning'"},
      {"fault.ack-byte=often",
       "unknown fault setting 'often' (nth:N, times:N, rate:PPM, value:V, command:0xNN or off)"},
      {"fault.ack-byte=nth:1,", "unknown fault setting '' (nth:N, times:N, rate:PPM, value:V, command:0xNN or off)"},
      {"fault.ack-byte=nth:x", "bad number in fault setting 'nth:x'"},
      {"fault.ack-byte=times", "bad number in fault setting 'times'"},
      {"fault.ack-byte=rate:1000001", "bad number in fault setting 'rate:1000001'"},
      {"fault.ack-byte=command:0x100", "bad number in fault setting 'command:0x100'"},
      {"colour=blue", "unknown key 'colour'"},
  };
  // Taken before the loop and compared once after it, so a change made by any of the refused
  // commands would show, in whichever field the JSON reports.
  const std::string before = sim({"status", "--json"}).out;
  for (const Case& c : cases) {
    const test::ProcessResult set = sim({"set", "vendor=1", c.setting});
    EXPECT_EQ(set.exit_code, 2) << c.setting;
    EXPECT_EQ(set.err, std::string("ulpmc-sim set: ") + c.message + "; nothing changed\n") << c.setting;
  }
  EXPECT_EQ(sim({"status", "--json"}).out, before);
  // A key without an equals sign is refused with a message of its own, which lacks the "; nothing
  // changed" ending.
  const test::ProcessResult no_equals = sim({"set", "vendor"});
  EXPECT_EQ(no_equals.exit_code, 2);
  EXPECT_EQ(no_equals.err, "ulpmc-sim set: 'vendor' is not KEY=VALUE\n");
}

}  // namespace
