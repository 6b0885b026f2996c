// The register reads of a run, most of which leave no line when they work: the version read the
// run starts with, the one after the reset, the battery readiness reads on a board with the gate;
// and the PnpSwitch runs, before the first of which those battery reads come.
#include <cstdio>

#include "ulpmc_interface.h"
#include "ulpmc_messages.h"
#include "replay/run_reader.h"

namespace sim {
namespace replay {

namespace {

// The command line ulpmcflash runs PnpSwitch.exe with, the value of kMsgExecutingCommand, as a
// format of the messages: each value where the tool's printf format has "%s".
std::string switch_command_format() {
  std::string format = ULPMC_DEVICE_TOOL_COMMAND;
  for (size_t at = format.find("%s"); at != std::string::npos; at = format.find("%s", at)) format[at + 1] = 'v';
  return format;
}

// What a bootloader answers a one-byte request with: its NAK for a packet with a bad header.
constexpr uint8_t kBootloaderNak = 0x51;

std::vector<uint8_t> version_reply(const uint16_t words[2]) {
  return {static_cast<uint8_t>(words[0] & 0xFF), static_cast<uint8_t>(words[0] >> 8),
          static_cast<uint8_t>(words[1] & 0xFF), static_cast<uint8_t>(words[1] >> 8)};
}

std::vector<uint8_t> string_reply(const std::string& text) {
  std::vector<uint8_t> reply(32, 0);
  for (size_t i = 0; i < text.size() && i < 32; ++i) reply[i] = static_cast<uint8_t>(text[i]);
  return reply;
}

// The reply of each battery readiness read, up to the charge found low (soc_low: 1 internal, 2
// external); the charges are read only when the power pack holds a battery.
std::vector<uint8_t> readiness_reply(uint8_t reg, bool socs_read, int soc_low) {
  if (reg == kRegisterAccessoryId) return {static_cast<uint8_t>(socs_read ? 1 : 0), 0};
  if (reg == kRegisterChargingStatus) return {0, static_cast<uint8_t>(socs_read ? 2 : 0)};
  if (reg == kRegisterInternalSoc) return {static_cast<uint8_t>(soc_low == 1 ? 5 : 100), 0};
  return {static_cast<uint8_t>(soc_low == 2 ? 5 : 100), 0};
}

// A version as the tool logs it, "NNNN_NNNN": at most four digits each, nothing after them.
bool logged_version(const std::string& text, uint16_t words[2]) {
  unsigned a = 0;
  unsigned b = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%4u_%4u%c", &a, &b, &rest) != 2) return false;
  words[0] = static_cast<uint16_t>(a);
  words[1] = static_cast<uint16_t>(b);
  return true;
}

// Whether a PnpSwitch command's instance path is the device's (none for kDeviceCount).
bool names_device(const std::string& instance, UlpmcDevice device) {
  const char* path = ulpmc_device_instance_path(device);
  return path != nullptr && instance == path;
}

}  // namespace

bool RunReader::has_readiness_gate() const {
  const UlpmcBoardModel* model = ulpmc_board_model(board_);
  return model != nullptr && model->readiness_gate != 0;
}

// An exchange that worked leaves no line; while the board is unknown it may follow the lines of
// boards tried before it.
bool RunReader::silent_register(uint32_t line, uint8_t reg, const std::vector<uint8_t>& reply, uint32_t returned,
                                bool optional) {
  std::vector<ChannelLine> probes = take_probe_lines();
  ExchangeOutcome outcome;
  if (!outcome_of(probes, outcome)) return false;
  return out_.add_exchange(line, kRegister, {reg}, reply, returned, outcome, optional);
}

bool RunReader::failed_register(uint32_t line, uint8_t reg) {
  ExchangeOutcome outcome;
  if (!outcome_of(channel_, outcome)) return false;
  channel_.clear();
  if (outcome.opened != 0 && outcome.ioctl_error == 0 && outcome.close_error == 0) {
    return out_.fail(line, "a register read failed without a channel failure before it");
  }
  return out_.add_exchange(line, kRegister, {reg}, {}, 0, outcome, false);
}

// The last printed version lines before this entry and after the previous log line.
void RunReader::version_printed(size_t index, uint16_t words[2], std::string& text) const {
  for (const Printed& p : printed_) {
    if (p.before_entry != index) continue;
    if (p.is_string) {
      text = p.text;
      continue;
    }
    unsigned a = 0;
    unsigned b = 0;
    if (std::sscanf(p.text.c_str(), "%u_%u", &a, &b) == 2 && a <= 0xFFFF && b <= 0xFFFF) {
      words[0] = static_cast<uint16_t>(a);
      words[1] = static_cast<uint16_t>(b);
    }
  }
}

// The version an update run logs before it disables anything: the words the run started with.
bool RunReader::version_before_update(uint16_t words[2]) const {
  std::vector<std::string> v;
  for (size_t i = first_; i < end_; ++i) {
    if (is_message(entries_[i].message, kMsgVersionBeforeUpdate, &v) && logged_version(v[0], words)) return true;
  }
  return false;
}

// The version read the run starts with, when the log shows no failure of it.
bool RunReader::start_reads(uint32_t line, size_t index, bool string_failed) {
  start_pending_ = false;
  uint16_t words[2] = {0, 0};
  std::string text;
  version_printed(index, words, text);
  if (words[0] == 0 && words[1] == 0) version_before_update(words);
  if (!silent_register(line, kRegisterFwVersion, version_reply(words), ULPMC_VERSION_REPLY_LENGTH)) return false;
  if (string_failed) return failed_register(line, kRegisterFwVersionString);
  return silent_register(line, kRegisterFwVersionString, string_reply(text), ULPMC_VERSION_STRING_REPLY_LENGTH);
}

// The version read /v found the bootloader's: its NAK to each request, and no line printed.
bool RunReader::bootloader_start_reads(uint32_t line) {
  start_pending_ = false;
  return silent_register(line, kRegisterFwVersion, {kBootloaderNak}, 1) &&
         silent_register(line, kRegisterFwVersionString, {kBootloaderNak}, 1);
}

// The version read after the reset packet, as the line that follows it tells.
bool RunReader::confirm_reads(uint32_t line, const std::string& message, size_t index) {
  confirm_pending_ = false;
  std::vector<std::string> v;
  if (is_message(message, kMsgVersionAfterUpdate, &v)) {
    uint16_t words[2] = {0, 0};
    if (!logged_version(v[0], words)) return out_.fail(line, "version after the update not of the form NNNN_NNNN");
    uint16_t printed_words[2] = {0, 0};
    std::string text;
    version_printed(index, printed_words, text);
    if (text.empty()) text = "ULPMC FW " + std::to_string(words[0]) + "." + std::to_string(words[1]);
    return silent_register(line, kRegisterFwVersion, version_reply(words), ULPMC_VERSION_REPLY_LENGTH) &&
           silent_register(line, kRegisterFwVersionString, string_reply(text), ULPMC_VERSION_STRING_REPLY_LENGTH);
  }
  // Replies of lengths neither the application nor the bootloader gives: read again after this.
  // Such replies are never printed; the warning names their bytes when each is one byte long.
  std::vector<uint8_t> version(4, 0);
  std::vector<uint8_t> text(32, 0);
  if (is_message(message, kMsgCutVersionRepliesBytes, &v)) {
    long long first = 0;
    long long second = 0;
    if (v[0].size() != 2 || v[1].size() != 2 || !parse_whole(v[0], 16, first) || !parse_whole(v[1], 16, second)) {
      return out_.fail(line, "the bytes of cut version replies not of the form \"0xNN and 0xNN\"");
    }
    version[0] = static_cast<uint8_t>(first);
    text[0] = static_cast<uint8_t>(second);
    return silent_register(line, kRegisterFwVersion, version, 1) &&
           silent_register(line, kRegisterFwVersionString, text, 1);
  }
  if (is_message(message, kMsgCutVersionReplies, &v)) {
    long long version_count = 0;
    long long string_count = 0;
    if (!parse_whole(v[0], 10, version_count) || !parse_whole(v[1], 10, string_count) || version_count < 0 ||
        string_count < 0 || version_count > 4 || string_count > 32) {
      return out_.fail(line, "cut version replies not of the form \"N and M bytes\"");
    }
    return silent_register(line, kRegisterFwVersion, version, static_cast<uint32_t>(version_count)) &&
           silent_register(line, kRegisterFwVersionString, text, static_cast<uint32_t>(string_count));
  }
  // The EC did not answer as its application: a bootloader answers a one-byte request with its
  // one-byte NAK.
  return silent_register(line, kRegisterFwVersion, {kBootloaderNak}, 1) &&
         silent_register(line, kRegisterFwVersionString, {kBootloaderNak}, 1);
}

// The battery readiness reads up to the one that failed (failed_reg) or up to the state
// of charge found low (soc_low: 1 internal, 2 external).
bool RunReader::readiness(uint32_t line, uint8_t failed_reg, int soc_low) {
  readiness_done_ = true;
  const uint8_t order[] = {kRegisterAccessoryId, kRegisterChargingStatus, kRegisterInternalSoc, kRegisterExternalSoc};
  const bool socs_read = soc_low != 0 || failed_reg == kRegisterInternalSoc || failed_reg == kRegisterExternalSoc;
  for (uint8_t reg : order) {
    if (reg == failed_reg) return failed_register(line, reg);
    if ((reg == kRegisterInternalSoc || reg == kRegisterExternalSoc) && !socs_read) return true;
    if (reg == kRegisterAccessoryId) accessory_step_ = out_.step_count();
    if (!silent_register(line, reg, readiness_reply(reg, socs_read, soc_low), ULPMC_STATUS_REPLY_LENGTH)) return false;
  }
  return true;
}

// /c on a board with the readiness gate reads the battery registers unless /b was given, which the
// log does not tell.
bool RunReader::check_reads(uint32_t line) {
  readiness_done_ = true;
  return silent_register(line, kRegisterAccessoryId, {0, 0}, 2, true) &&
         silent_register(line, kRegisterChargingStatus, {0, 0}, 2, true);
}

bool RunReader::register_failure(const Entry& e, uint8_t reg, size_t index) {
  if (channel_.empty()) return true;  // the caller's own line about the same failure
  if (reg == kRegisterFwVersion || reg == kRegisterFwVersionString) {
    if (start_pending_) {
      if (reg == kRegisterFwVersion) {
        start_pending_ = false;
        return failed_register(e.line, reg);
      }
      return start_reads(e.line, index, true);
    }
    if (confirm_pending_) {
      confirm_pending_ = false;
      if (reg == kRegisterFwVersion) return failed_register(e.line, reg);
      return silent_register(e.line, kRegisterFwVersion, {kBootloaderNak}, 1) && failed_register(e.line, reg);
    }
    return out_.fail(e.line, "a version read failed where the tool reads no version");
  }
  if (!has_readiness_gate() || readiness_done_) return out_.fail(e.line, "a battery register read out of place");
  return readiness(e.line, reg, 0);
}

// The status of the PnpSwitch run logged at `index`, from the line after it: 0 unless that line
// names a failure of it; never_run when the command could not even be made.
bool RunReader::switch_status(size_t index, bool enable, long long& status, bool& never_run) {
  status = 0;
  never_run = false;
  if (index + 1 >= end_) return true;
  const std::string& next = entries_[index + 1].message;
  if (is_message(next, kMsgCommandNotConvertible)) {
    never_run = true;
    return true;
  }
  // The device's label, then the status.
  std::vector<std::string> v;
  const bool names_it = enable ? (is_message(next, kMsgEnablingFailed, &v) || is_message(next, kMsgUnableToEnable, &v))
                               : is_message(next, kMsgUnableToDisable, &v);
  if (!names_it) return true;
  if (!parse_whole(v[1], 10, status) || status == 0 || status > 2147483647LL) {
    return out_.fail(entries_[index + 1].line, "PnpSwitch error code not a number");
  }
  return true;
}

// The PnpSwitch run a kMsgExecutingCommand line logs, and its status from the line after it.
bool RunReader::switch_line(size_t index) {
  const Entry& e = entries_[index];
  // The program, the class GUID, the instance path, and true or false.
  std::vector<std::string> command;
  std::vector<std::string> v;
  if (!is_message(e.message, kMsgExecutingCommand, &command) ||
      !is_message(command[0], switch_command_format().c_str(), &v)) {
    return out_.fail(e.line, "PnpSwitch command line not understood");
  }
  const std::string& guid = v[1];
  const std::string& instance = v[2];
  if (v[3] != "true" && v[3] != "false") return out_.fail(e.line, "PnpSwitch command without /e true or false");
  const bool enable = v[3] == "true";
  long long status = 0;
  bool never_run = false;
  if (!switch_status(index, enable, status, never_run)) return false;
  if (never_run) return true;
  // The readiness reads come right before the board's first battery is disabled.
  const UlpmcBoardModel* model = ulpmc_board_model(board_);
  if (!enable && has_readiness_gate() && !readiness_done_ && names_device(instance, model->batteries[0])) {
    if (!readiness(e.line, 0, 0)) return false;
  }
  if (!enable && has_readiness_gate() && names_device(instance, model->pack_battery) && accessory_step_ != SIZE_MAX) {
    out_.set_first_reply_byte(accessory_step_, 1);  // the power pack's battery disabled: the pack was there
  }
  return out_.add_switch(e.line, guid, instance, enable, static_cast<int32_t>(status));
}

}  // namespace replay
}  // namespace sim
