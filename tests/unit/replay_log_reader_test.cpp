// The recording reader of sim/replay on short hand-written logs: the steps it rebuilds from each
// one, or the line and the reason it refuses it for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "replay/log_reader.h"
#include "replay/replay_script.h"
#include "support/messages.h"

namespace {

using sim::replay::Recording;

// One line of a log: a logged entry, or with level "" a line printed as it is (the console form).
struct Line {
  // Never null: log_of reads its first character to tell the two forms apart.
  const char* level;
  std::string message;
};

std::string log_of(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& line : lines) {
    // A printed line has no time, level or logger in front, but it still takes up a line number.
    if (line.level[0] == '\0') {
      text += line.message + "\n";
      continue;
    }
    // Only TRACE lines carry a function and file part before the message, so the reader has to
    // cope with both layouts.
    const std::string trace = std::string(line.level) == "TRACE" ? "[FUNCTION] [FILE:0] " : "";
    text += std::string("2026-12-16 16:27:15,822 ") + line.level + " [default] " + trace + line.message + "\n";
  }
  return text;
}

// Two upper-case digits per byte with single spaces between: the bytes 0x80 and 0x01 give "80 01".
// Length 0 gives an empty text, which shows as [] in a step.
std::string hex(const uint8_t* bytes, uint32_t length) {
  std::string text;
  // Room for the separating space, two digits and the closing NUL.
  char byte[4];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    text += byte;
  }
  return text;
}

// The 32 bytes a version string register read answers.
std::string text_reply(const std::string& text) {
  // Zeros fill the rest of the 32 bytes, so "ULPMC FW 2.5" is 12 characters and 20 zeros. The text
  // may have at most 32 characters, as the loop writes one byte for each.
  std::vector<uint8_t> bytes(32, 0);
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<uint8_t>(text[i]);
  return hex(bytes.data(), 32);
}

// The length decides where the text ends; no terminating NUL is looked for. The offset counts from
// the start of the pool, where requests and replies lie too.
std::string pool_text(const sim::replay::Script& script, uint32_t offset, uint32_t length) {
  return std::string(reinterpret_cast<const char*>(script.pool + offset), length);
}

// "line L: register [01] -> [02 00 05 00] 4 board 1 x2 unopened ioctl 31 close 6 optional"
// "line L: switch {guid} ACPI\PNP0C0A\1 off -> 5"
std::string step_text(const sim::replay::Script& script, const sim::replay::Step& step) {
  // A step is compared as text so that a failing test shows the whole difference in readable form.
  // The line number comes first because it ties the step to the log line it was rebuilt from.
  std::string text = "line " + std::to_string(step.log_line) + ": ";
  // A switch step uses the guid, instance, enable and status fields and none of the exchange
  // fields, so it is finished here.
  if (step.kind == sim::replay::kStepSwitch) {
    return text + "switch " + pool_text(script, step.guid_offset, step.guid_length) + " " +
           pool_text(script, step.instance_offset, step.instance_length) + (step.enable != 0 ? " on" : " off") +
           " -> " + std::to_string(step.status);
  }
  // Indexed by the step's direction, which must lie between 0 and 3. The order of the names has to
  // follow the values 1 for write, 2 for read and 3 for register.
  const char* const kDirections[] = {"?", "write", "read", "register"};
  // The returned count is printed apart from the reply because the two may differ: a read that
  // reports 12 bytes but shows two becomes "[00 80] 12".
  text += std::string(kDirections[step.direction]) + " [" +
          hex(script.pool + step.request_offset, step.request_length) + "] -> [" +
          hex(script.pool + step.reply_offset, step.reply_length) + "] " + std::to_string(step.returned) + " board " +
          std::to_string(step.first_board);
  // From here on a part is added only where the step departs from the ordinary exchange: one
  // attempt, opened, no error, not optional. Expected texts stay short, and an unexpected error
  // still shows up as extra words.
  if (step.open_attempts != 1) text += " x" + std::to_string(step.open_attempts);
  if (step.opened == 0) text += " unopened";
  if (step.ioctl_error != 0) text += " ioctl " + std::to_string(step.ioctl_error);
  if (step.close_error != 0) text += " close " + std::to_string(step.close_error);
  if ((step.flags & sim::replay::kStepOptional) != 0) text += " optional";
  return text;
}

// Goes through script_check, so each recording in these tests must also be a script the engine
// accepts, not just one with the right steps.
std::vector<std::string> steps_of(const Recording& recording) {
  sim::replay::Script script = {};
  std::vector<std::string> steps;
  if (!sim::replay::script_check(recording.script.data(), static_cast<uint32_t>(recording.script.size()), script)) {
    // Returned in place of the steps, so the comparison fails and prints this sentence.
    return {"the script does not pass the engine's check"};
  }
  for (uint32_t i = 0; i < script.header->step_count; ++i) steps.push_back(step_text(script, script.steps[i]));
  return steps;
}

// Puts the recording's remaining fields into one line, so that one comparison covers them.
// Optional steps are counted among the exchanges as well: two start reads and two optional battery
// reads give "4 exchanges" and "2 optional". Switches are counted separately.
std::string summary_of(const Recording& r) {
  // Indexed by the driver value, so the order here must follow that of its enumerators.
  const char* const kDrivers[] = {"driver 1.0", "driver too old", "no driver file"};
  return "board " + std::to_string(r.board) + ", " + kDrivers[static_cast<int>(r.driver)] +
         (r.elevated ? "" : ", not elevated") + ", run " + std::to_string(r.run) + " of " + std::to_string(r.runs) +
         " (lines " + std::to_string(r.first_line) + "-" + std::to_string(r.last_line) + "), " +
         std::to_string(r.exchanges) + " exchanges, " + std::to_string(r.switches) + " switches, " +
         std::to_string(r.optional) + " optional";
}

const Line kStart = {"INFO", test::fill(kMsgLogConfigMissing, "log.conf")};
// The other way a run can begin; the reader has to split at this line just as it does at kStart.
const Line kStartWithConf = {"INFO", test::fill(kMsgLogConfigFound, "log.conf")};
const Line kOpenFile = {"TRACE", test::fill(kMsgOpenFile, "fw.txt")};
// A probing line means that one board did not open and the next is tried. With this line before
// kOpenFile, the version read becomes "board 1 x2", two attempts starting at board 1, and the
// string read goes straight to board 2.
const Line kProbe1 = {"INFO", test::fill(kMsgProbeNext, "Corvo8", "Tessel6")};
// The step from board 2 to board 3. It is valid only after kProbe1; on its own it is refused,
// because the boards are then not tried in order.
const Line kProbe2 = {"INFO", test::fill(kMsgProbeNext, "Tessel6", "Tessel8/10")};
// After the last board has failed as well. Together with the two lines above it gives "board 1 x3
// unopened", and the summary names board 0.
const Line kProbeAll = {"INFO", test::fill(kMsgProbeAllFailed, "Tessel8/10")};
// Gives the exchange error 31. For a write it stands after the "writing" line and before "write
// failed"; for a read it stands before "read failed" and the "Read" line. In any other place it is
// refused as belonging to no exchange.
const Line kIoctlFailed = {"ERROR", kMsgIoctlFailed};
const char kBattery[] = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";

// The command line as the tool logs it, with class and instance in quotes. "false" must come out
// as an "off" step and "true" as "on". The line itself says nothing about the outcome; the status
// is taken from the line after it, and is 0 if that line reports no error.
Line pnp_switch(const char* instance, const char* enable) {
  return {"TRACE", test::fill(kMsgExecutingCommand, std::string("PnpSwitch.exe /c \"") + kBattery + "\" /d \"" +
                                                        instance + "\" /e " + enable)};
}

std::string switch_step(int line, const char* instance, const char* direction, int status) {
  return "line " + std::to_string(line) + ": switch " + kBattery + " " + instance + " " + direction + " -> " +
         std::to_string(status);
}

// The version reply the reader puts in when the log gives no version. It stops before the board
// number, so that a case can add "1", or "1 x2" when a probing line came first. It has to be
// defined above kReadCases, since objects in one file are initialised from top to bottom.
const std::string kNoVersion = "register [01] -> [00 00 00 00] 4 board ";
// The string reply for the same situation: 32 zero bytes, the full length of the register's
// answer.
const std::string kNoString = "register [CC] -> [" + text_reply("") + "] 32 board ";

// One log and what must be rebuilt from it. The steps are listed in the order of the exchanges,
// which can give several steps the same line number when one log line stands for more than one
// read.
struct ReadCase {
  const char* name;
  std::vector<Line> lines;
  // 0 asks for the last run in the log; other values count from 1.
  uint32_t run;
  // Complete list: an additional step fails the test as much as an absent one.
  std::vector<std::string> steps;
  std::string summary;
};
// Lets a failure show the case's name instead of the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

const ReadCase kReadCases[] = {
    {"TheFirstLineOfARunEndsTheVersionReads",
     {kStart, kOpenFile},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-2), 2 exchanges, 0 switches, 0 optional"},
    {"ProbingLinesGoWithTheFirstOpen",
     {kStart,
      kProbe1,
      kOpenFile,
      pnp_switch("ACPI\\PNP0C0A\\1", "false"),
      {"TRACE", test::fill(kMsgWritingBytes, " 0xF0")},
      {"TRACE", test::fill(kMsgWritingBytes, " 0x80 0x01 0x00 0x19 0xE8 0x62")},
      {"TRACE", test::fill(kMsgReadBytes, "B", " 0x00 0x80 0x05 0x00 0x3A 0x02 0x01 0x01 0x01 0x04 0xA2")}},
     0,
     {"line 3: " + kNoVersion + "1 x2", "line 3: " + kNoString + "2", switch_step(4, "ACPI\\PNP0C0A\\1", "off", 0),
      "line 5: write [F0] -> [] 0 board 2", "line 6: write [80 01 00 19 E8 62] -> [] 0 board 2",
      "line 7: read [] -> [00 80 05 00 3A 02 01 01 01 04 A2] 11 board 2"},
     "board 2, driver 1.0, run 1 of 1 (lines 1-7), 5 exchanges, 1 switches, 0 optional"},
    {"PrintedVersionLinesAnswerTheVersionReads",
     {kStart,
      {"", kPrintedVersion + std::string("0002_0005")},
      {"", kPrintedVersionString + std::string("ULPMC FW 2.5")},
      kOpenFile},
     0,
     {"line 4: register [01] -> [02 00 05 00] 4 board 1",
      "line 4: register [CC] -> [" + text_reply("ULPMC FW 2.5") + "] 32 board 1"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-4), 2 exchanges, 0 switches, 0 optional"},
    {"AFailedWriteKeepsItsChannelFailure",
     {kStart, kOpenFile, {"TRACE", test::fill(kMsgWritingBytes, " 0xF0")}, kIoctlFailed, {"ERROR", kMsgWriteFailed}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1", "line 3: write [F0] -> [] 0 board 1 ioctl 31"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-5), 3 exchanges, 0 switches, 0 optional"},
    {"ShortAndLongRepliesAndAFailedClose",
     {kStart,
      kOpenFile,
      {"WARNING", test::fill(kMsgByteCountDiffers, 3, 8)},
      {"TRACE", test::fill(kMsgReadBytes, 3, " 0x00 0x80 0x02")},
      {"WARNING", test::fill(kMsgByteCountDiffers, 12, 2)},
      {"TRACE", test::fill(kMsgReadBytes, "C", " 0x00 0x80")},
      {"ERROR", test::fill(kMsgCloseFailed, 6)},
      {"ERROR", kMsgReadFailed},
      {"TRACE", test::fill(kMsgReadBytes, 8, " 0x00 0x80 0x02 0x00 0x3B 0x00 0x60 0xC4")},
      {"ERROR", test::fill(kMsgCloseFailed, 5)},
      {"ERROR", kMsgReadFailed},
      {"TRACE", test::fill(kMsgReadBytes, 0, "")}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1", "line 4: read [] -> [00 80 02] 3 board 1",
      "line 6: read [] -> [00 80] 12 board 1", "line 9: read [] -> [00 80 02 00 3B 00 60 C4] 8 board 1 close 6",
      "line 12: read [] -> [] 0 board 1 close 5"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-12), 6 exchanges, 0 switches, 0 optional"},
    {"PnpSwitchStatusesComeFromTheLineAfter",
     {kStart,
      kProbe1,
      kOpenFile,
      pnp_switch("ACPI\\PNP0C0A\\1", "false"),
      {"ERROR", test::fill(kMsgUnableToDisable, "battery 1", 5)},
      pnp_switch("ACPI\\PNP0C0A\\2", "true"),
      {"WARNING", test::fill(kMsgEnablingFailed, "battery 2", 1223)},
      pnp_switch("ACPI\\PNP0C0A\\2", "true"),
      {"ERROR", test::fill(kMsgUnableToEnable, "battery 2", -1)},
      pnp_switch("ACPI\\PNP0C0A\\1", "true"),
      {"ERROR", test::fill(kMsgCommandNotConvertible, 1113)}},
     0,
     {"line 3: " + kNoVersion + "1 x2", "line 3: " + kNoString + "2", switch_step(4, "ACPI\\PNP0C0A\\1", "off", 5),
      switch_step(6, "ACPI\\PNP0C0A\\2", "on", 1223), switch_step(8, "ACPI\\PNP0C0A\\2", "on", -1)},
     "board 2, driver 1.0, run 1 of 1 (lines 1-11), 2 exchanges, 3 switches, 0 optional"},
    {"Corvo8ReadsItsBatteriesBeforeTheFirstIsDisabled",
     {kStart, kOpenFile, pnp_switch("ACPI\\PNP0C0A\\0", "false"), pnp_switch("ACPI\\PNP0C0A\\1", "false")},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1", "line 3: register [09] -> [01 00] 2 board 1",
      "line 3: register [0F] -> [00 00] 2 board 1", switch_step(3, "ACPI\\PNP0C0A\\0", "off", 0),
      switch_step(4, "ACPI\\PNP0C0A\\1", "off", 0)},
     "board 1, driver 1.0, run 1 of 1 (lines 1-4), 4 exchanges, 2 switches, 0 optional"},
    {"Corvo8LowChargeReadsBothCharges",
     {kStart, kOpenFile, {"ERROR", test::fill(kMsgInternalSocLow, 10)}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1", "line 3: register [09] -> [01 00] 2 board 1",
      "line 3: register [0F] -> [00 02] 2 board 1", "line 3: register [29] -> [05 00] 2 board 1",
      "line 3: register [33] -> [64 00] 2 board 1"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-3), 6 exchanges, 0 switches, 0 optional"},
    {"Corvo8CheckMayReadTheBatteries",
     {kStart, kOpenFile, {"INFO", test::fill(kMsgCheckPassed, "fw.txt", "Corvo8")}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1",
      "line 3: register [09] -> [00 00] 2 board 1 optional", "line 3: register [0F] -> [00 00] 2 board 1 optional"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-3), 4 exchanges, 0 switches, 2 optional"},
    {"AFailedBatteryReadEndsTheReadiness",
     {kStart, kOpenFile, kIoctlFailed, {"ERROR", kMsgAccessoryIdReadFailed}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1", "line 4: register [09] -> [] 0 board 1 ioctl 31"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-4), 3 exchanges, 0 switches, 0 optional"},
    {"AFailedVersionReadEndsTheStartReads",
     {kStart, kIoctlFailed, {"ERROR", kMsgVersionReadFailed}, {"ERROR", kMsgVersionReadFailed}},
     0,
     {"line 3: register [01] -> [] 0 board 1 ioctl 31"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-4), 1 exchanges, 0 switches, 0 optional"},
    {"AFailedStringReadFollowsAVersion",
     {kStart, kProbe1, {"ERROR", test::fill(kMsgCloseFailed, 6)}, {"ERROR", kMsgVersionStringReadFailed}},
     0,
     {"line 4: " + kNoVersion + "1 x2", "line 4: register [CC] -> [] 0 board 2 close 6"},
     "board 2, driver 1.0, run 1 of 1 (lines 1-4), 2 exchanges, 0 switches, 0 optional"},
    {"NoBoardAnswers",
     {kStart, kProbe1, kProbe2, kProbeAll, {"ERROR", kMsgVersionReadFailed}},
     0,
     {"line 5: register [01] -> [] 0 board 1 x3 unopened"},
     "board 0, driver 1.0, run 1 of 1 (lines 1-5), 1 exchanges, 0 switches, 0 optional"},
    {"TheVersionAfterTheResetIsRead",
     {kStart,
      kProbe1,
      kProbe2,
      kOpenFile,
      {"INFO", kMsgApplyingReset},
      {"TRACE", test::fill(kMsgWritingBytes, " 0x80 0x06 0x00 0x10 0x20 0x01 0x00 0x04 0xA5 0x12 0x34")},
      {"INFO", test::fill(kMsgVersionAfterUpdate, "0002_0005")}},
     0,
     {"line 4: " + kNoVersion + "1 x3", "line 4: " + kNoString + "3",
      "line 6: write [80 06 00 10 20 01 00 04 A5 12 34] -> [] 0 board 3",
      "line 7: register [01] -> [02 00 05 00] 4 board 3",
      "line 7: register [CC] -> [" + text_reply("ULPMC FW 2.5") + "] 32 board 3"},
     "board 3, driver 1.0, run 1 of 1 (lines 1-7), 5 exchanges, 0 switches, 0 optional"},
    {"ABootloaderAnswersTheVersionReadsWithItsNak",
     {kStart,
      kOpenFile,
      {"INFO", kMsgApplyingReset},
      {"TRACE", test::fill(kMsgWritingBytes, " 0x80 0x06 0x00 0x10 0x20 0x01 0x00 0x04 0xA5 0x12 0x34")},
      {"WARNING", kMsgNotStartedSendingAgain},
      {"TRACE", test::fill(kMsgWritingBytes, " 0x80 0x06 0x00 0x10 0x20 0x01 0x00 0x04 0xA5 0x12 0x34")},
      {"ERROR", kMsgNotStarted}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1",
      "line 4: write [80 06 00 10 20 01 00 04 A5 12 34] -> [] 0 board 1", "line 5: register [01] -> [51] 1 board 1",
      "line 5: register [CC] -> [51] 1 board 1", "line 6: write [80 06 00 10 20 01 00 04 A5 12 34] -> [] 0 board 1",
      "line 7: register [01] -> [51] 1 board 1", "line 7: register [CC] -> [51] 1 board 1"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-7), 8 exchanges, 0 switches, 0 optional"},
    {"ARejectedFirmwareIsNotConfirmed",
     {kStart,
      kOpenFile,
      {"TRACE", test::fill(kMsgTry, 1, 5)},
      {"ERROR", kMsgFirmwareRejected},
      {"INFO", kMsgApplyingReset},
      {"TRACE", test::fill(kMsgWritingBytes, " 0x80 0x06 0x00 0x10 0x20 0x01 0x00 0x04 0xA5 0x12 0x34")}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1",
      "line 6: write [80 06 00 10 20 01 00 04 A5 12 34] -> [] 0 board 1"},
     "board 1, driver 1.0, run 1 of 1 (lines 1-6), 3 exchanges, 0 switches, 0 optional"},
    {"TheDriverGateAndTheRightsFollowTheLog",
     {kStart, kOpenFile, {"ERROR", test::fill(kMsgDriverTooOld, 1, 0)}, {"ERROR", kMsgNotElevated}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1"},
     "board 1, driver too old, not elevated, run 1 of 1 (lines 1-4), 2 exchanges, 0 switches, 0 optional"},
    {"AnUnreadableDriverFile",
     {kStart, kOpenFile, {"ERROR", test::fill(kMsgDriverVersionSizeUnread, "c:\\windows\\kmdfulpmc.sys")}},
     0,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1"},
     "board 1, no driver file, run 1 of 1 (lines 1-3), 2 exchanges, 0 switches, 0 optional"},
    {"TheLastRunUnlessAnotherIsAsked",
     {kStart, kOpenFile, kStart, kProbe1, kOpenFile},
     0,
     {"line 5: " + kNoVersion + "1 x2", "line 5: " + kNoString + "2"},
     "board 2, driver 1.0, run 2 of 2 (lines 3-5), 2 exchanges, 0 switches, 0 optional"},
    {"TheFirstRunWhenAsked",
     {kStart, kOpenFile, kStart, kProbe1, kOpenFile},
     1,
     {"line 2: " + kNoVersion + "1", "line 2: " + kNoString + "1"},
     "board 1, driver 1.0, run 1 of 2 (lines 1-2), 2 exchanges, 0 switches, 0 optional"},
    {"RunsConfiguredByALogConfAreSplitAtItsLine",
     {kStartWithConf, kOpenFile, kStartWithConf, kProbe1, kOpenFile},
     0,
     {"line 5: " + kNoVersion + "1 x2", "line 5: " + kNoString + "2"},
     "board 2, driver 1.0, run 2 of 2 (lines 3-5), 2 exchanges, 0 switches, 0 optional"},
};

// A suite of its own for accepted logs, since its parameter type differs from that of the
// refusals.
class LogReaderReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LogReaderReads, RebuildsEveryStep) {
  Recording recording;
  std::string error;
  // Stops the test on a refusal, as the steps and the summary mean something only for a recording
  // that was read. The reader's reason is printed with the failure.
  ASSERT_TRUE(sim::replay::read_recording(log_of(GetParam().lines), GetParam().run, recording, error)) << error;
  // An accepted log must leave no reason behind.
  EXPECT_EQ(error, "");
  // Steps and summary are checked independently, so a wrong total shows up even where the steps
  // agree.
  EXPECT_EQ(steps_of(recording), GetParam().steps);
  EXPECT_EQ(summary_of(recording), GetParam().summary);
}

// "Logs" is used for both suites in this file; the fixture's name keeps the full test names apart.
// Case names become part of the test name, so they must be unique within their table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Logs, LogReaderReads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// One text that must be refused, with the exact reason. The wording is part of what is tested, so
// a changed message in the reader has to be changed here too.
struct RefusalCase {
  const char* name;
  // The finished text and not a list of lines, because some cases cannot be built by log_of: an
  // empty file, a NUL byte, an unknown level or a last line without its newline.
  std::string text;
  uint32_t run;
  const char* error;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const RefusalCase kRefusalCases[] = {
    {"Empty", "", 0, "the file is empty"},
    {"NulBytes", std::string("2026\0\n", 6), 0, "not a text log (it holds NUL bytes)"},
    {"CutMidLine", log_of({kStart, kOpenFile}) + "2026-12-16 16:27", 0,
     "line 3: the log ends in the middle of a line (cut off?)"},
    {"NoLogLines", "hello\nworld\n", 0,
     "not a ulpmcflash log: no line of the form \"YYYY-MM-DD hh:mm:ss,mmm LEVEL [default] message\""},
    {"UnknownLevel", "2026-12-16 16:27:15,822 NOTICE [default] " + test::fill(kMsgOpenFile, "fw.txt") + "\n", 0,
     "not a ulpmcflash log: no line of the form \"YYYY-MM-DD hh:mm:ss,mmm LEVEL [default] message\""},
    {"AnotherProgram", log_of({{"INFO", "Server started on port 80"}}), 0,
     "not a ulpmcflash log: none of its lines is one this tool writes"},
    {"NoSuchRun", log_of({kStart, kOpenFile}), 2, "the log holds 1 run(s), not 2"},
    {"WriteFailedWithoutAWrite", log_of({kStart, kOpenFile, {"ERROR", kMsgWriteFailed}}), 0,
     "line 3: \"write failed\" without a write before it"},
    {"WriteFailedWithoutAChannelFailure",
     log_of({kStart, kOpenFile, {"TRACE", test::fill(kMsgWritingBytes, " 0xF0")}, {"ERROR", kMsgWriteFailed}}), 0,
     "line 4: a write failed without a channel failure before it"},
    {"WrittenBytesCut", log_of({kStart, kOpenFile, {"TRACE", test::fill(kMsgWritingBytes, " 0xF0 0x8")}}), 0,
     "line 3: written bytes not of the form 0xHH (cut off or edited?)"},
    {"NothingWritten", log_of({kStart, kOpenFile, {"TRACE", test::fill(kMsgWritingBytes, "")}}), 0,
     "line 3: written bytes not of the form 0xHH (cut off or edited?)"},
    {"ReadCountNotHex", log_of({kStart, kOpenFile, {"TRACE", test::fill(kMsgReadBytes, "G", " 0x00")}}), 0,
     "line 3: read line not of the form \"Read N bytes in total:\""},
    {"ReadBytesCut", log_of({kStart, kOpenFile, {"TRACE", test::fill(kMsgReadBytes, 2, " 0x00 0x8")}}), 0,
     "line 3: read bytes not of the form 0xHH (cut off?)"},
    {"ReadShowsFewerThanItsCount", log_of({kStart, kOpenFile, {"TRACE", test::fill(kMsgReadBytes, 2, " 0x00")}}), 0,
     "line 3: the read line shows 1 bytes where its count says 2 (cut off or edited?)"},
    {"ReadFailedWithoutAChannelFailure",
     log_of({kStart, kOpenFile, {"ERROR", kMsgReadFailed}, {"TRACE", test::fill(kMsgReadBytes, 1, " 0x00")}}), 0,
     "line 4: \"read failed\" and the channel lines before it do not agree"},
    {"ChannelFailureWithoutReadFailed",
     log_of({kStart, kOpenFile, kIoctlFailed, {"TRACE", test::fill(kMsgReadBytes, 1, " 0x00")}}), 0,
     "line 4: \"read failed\" and the channel lines before it do not agree"},
    {"ByteCountLineGarbled", log_of({kStart, kOpenFile, {"WARNING", test::fill(kMsgByteCountDiffers, "three", 8)}}), 0,
     "line 3: byte count line not understood"},
    {"ReadNotFinished", log_of({kStart, kOpenFile, {"ERROR", kMsgReadFailed}, {"INFO", kMsgEnteringBsl}}), 0,
     "line 4: a read is not finished by its \"Read\" line"},
    {"BoardsOutOfOrder", log_of({kStart, kProbe2, kOpenFile}), 0,
     "line 2: the boards are not tried in the tool's order"},
    {"CloseErrorNotANumber", log_of({kStart, kOpenFile, {"ERROR", test::fill(kMsgCloseFailed, "six")}}), 0,
     "line 3: close error code not a number"},
    {"StrayChannelLine", log_of({kStart, kOpenFile, kIoctlFailed, {"INFO", kMsgEnteringBsl}}), 0,
     "line 3: channel line that belongs to no exchange"},
    {"ChannelLineBeforeAWrite",
     log_of({kStart, kOpenFile, kIoctlFailed, {"TRACE", test::fill(kMsgWritingBytes, " 0xF0")}}), 0,
     "line 3: channel line that belongs to no exchange"},
    {"ChannelLineOutOfPlace",
     log_of({kStart,
             kOpenFile,
             kProbe1,
             kIoctlFailed,
             {"ERROR", kMsgReadFailed},
             {"TRACE", test::fill(kMsgReadBytes, 0, "")}}),
     0, "line 3: channel line out of place for this exchange"},
    {"PnpSwitchCommandNotUnderstood",
     log_of({kStart, kOpenFile, {"TRACE", test::fill(kMsgExecutingCommand, "PnpSwitch.exe /x")}}), 0,
     "line 3: PnpSwitch command line not understood"},
    {"PnpSwitchWithoutEnable",
     log_of({kStart,
             kOpenFile,
             {"TRACE", test::fill(kMsgExecutingCommand, "PnpSwitch.exe /c \"{g}\" /d \"X\" /e maybe")}}),
     0, "line 3: PnpSwitch command without /e true or false"},
    {"PnpSwitchErrorCodeNotANumber",
     log_of({kStart,
             kOpenFile,
             pnp_switch("ACPI\\PNP0C0A\\1", "false"),
             {"ERROR", test::fill(kMsgUnableToDisable, "battery 1", "x")}}),
     0, "line 4: PnpSwitch error code not a number"},
    {"PnpSwitchErrorCodeZero",
     log_of({kStart,
             kOpenFile,
             pnp_switch("ACPI\\PNP0C0A\\1", "false"),
             {"ERROR", test::fill(kMsgUnableToDisable, "battery 1", 0)}}),
     0, "line 4: PnpSwitch error code not a number"},
    {"VersionReadFailedElsewhere", log_of({kStart, kOpenFile, kIoctlFailed, {"ERROR", kMsgVersionReadFailed}}), 0,
     "line 4: a version read failed where the tool reads no version"},
    {"BatteryReadOnAnotherBoard",
     log_of({kStart, kProbe1, kOpenFile, kIoctlFailed, {"ERROR", kMsgChargingStatusReadFailed}}), 0,
     "line 5: a battery register read out of place"},
    {"RegisterReadFailedWithoutAChannelFailure", log_of({kStart, kProbe1, {"ERROR", kMsgVersionReadFailed}}), 0,
     "line 3: a register read failed without a channel failure before it"},
    {"CloseErrorZero", log_of({kStart, kOpenFile, {"ERROR", test::fill(kMsgCloseFailed, 0)}}), 0,
     "line 3: close error code not a number"},
    {"EndsInTheMiddleOfAnExchange", log_of({kStart, kOpenFile, {"ERROR", kMsgReadFailed}}), 0,
     "line 3: the run ends in the middle of an exchange (cut off?)"},
    {"EndsBeforeTheVersionAfterTheReset",
     log_of({kStart,
             kOpenFile,
             {"INFO", kMsgApplyingReset},
             {"TRACE", test::fill(kMsgWritingBytes, " 0x80 0x06 0x00 0x10 0x20 0x01 0x00 0x04 0xA5 0x12 0x34")}}),
     0, "line 4: the run ends before the version read after the reset (cut off?)"},
    {"VersionAfterTheResetGarbled",
     log_of({kStart,
             kOpenFile,
             {"INFO", kMsgApplyingReset},
             {"TRACE", test::fill(kMsgWritingBytes, " 0x80 0x06 0x00 0x10 0x20 0x01 0x00 0x04 0xA5 0x12 0x34")},
             {"INFO", test::fill(kMsgVersionAfterUpdate, "2.5")}}),
     0, "line 5: version after the update not of the form NNNN_NNNN"},
};

// Kept apart from LogReaderReads so that a refusal case needs no steps or summary.
class LogReaderRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LogReaderRefuses, NamesTheLineAndTheReason) {
  Recording recording;
  std::string error;
  // The recording is not looked at afterwards: for a refused log, the return value and the reason
  // are what these tests fix.
  EXPECT_FALSE(sim::replay::read_recording(GetParam().text, GetParam().run, recording, error));
  // Compares the whole text, so a right reason with a wrong line number fails as well.
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Logs, LogReaderRefuses, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

}  // namespace
