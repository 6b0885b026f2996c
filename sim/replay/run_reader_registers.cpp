// The register reads of a run, most of which leave no line when they work: the version read the
// run starts with, the one after the reset, the battery readiness reads on Corvo8; and the
// PnpSwitch runs, before the first of which those battery reads come.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ulpmc_interface.h"
#include "replay/run_reader.h"

namespace sim {
namespace replay {

namespace {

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

}  // namespace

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
  static const char kBefore[] = "EC firmware version before update: ";
  for (size_t i = first_; i < end_; ++i) {
    const std::string& m = entries_[i].message;
    unsigned a = 0;
    unsigned b = 0;
    char rest = 0;
    if (starts_with(m, kBefore) && std::sscanf(m.c_str() + sizeof kBefore - 1, "%4u_%4u%c", &a, &b, &rest) == 2) {
      words[0] = static_cast<uint16_t>(a);
      words[1] = static_cast<uint16_t>(b);
      return true;
    }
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
  static const char kAfter[] = "EC firmware version after update: ";
  if (starts_with(message, kAfter)) {
    unsigned a = 0;
    unsigned b = 0;
    char rest = 0;
    if (std::sscanf(message.c_str() + sizeof kAfter - 1, "%4u_%4u%c", &a, &b, &rest) != 2) {
      return out_.fail(line, "version after the update not of the form NNNN_NNNN");
    }
    uint16_t words[2] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
    uint16_t printed_words[2] = {0, 0};
    std::string text;
    version_printed(index, printed_words, text);
    if (text.empty()) text = "ULPMC FW " + std::to_string(a) + "." + std::to_string(b);
    return silent_register(line, kRegisterFwVersion, version_reply(words), ULPMC_VERSION_REPLY_LENGTH) &&
           silent_register(line, kRegisterFwVersionString, string_reply(text), ULPMC_VERSION_STRING_REPLY_LENGTH);
  }
  // Replies of lengths neither the application nor the bootloader gives: read again after this.
  if (starts_with(message, kCutVersionReplies)) {
    unsigned version_count = 0;
    unsigned string_count = 0;
    if (std::sscanf(message.c_str() + std::strlen(kCutVersionReplies), "%u and %u bytes", &version_count,
                    &string_count) != 2 ||
        version_count > 4u || string_count > 32u) {
      return out_.fail(line, "cut version replies not of the form \"N and M bytes\"");
    }
    // Such replies are never printed; the warning names their bytes when each is one byte long.
    std::vector<uint8_t> version(4, 0);
    std::vector<uint8_t> text(32, 0);
    static const char kBytes[] = "bytes are neither the application's nor the bootloader's: 0x";
    const size_t bytes = message.find(kBytes);
    if (bytes != std::string::npos) {
      unsigned first = 0;
      unsigned second = 0;
      if (std::sscanf(message.c_str() + bytes + sizeof kBytes - 3, "0x%2x and 0x%2x", &first, &second) != 2) {
        return out_.fail(line, "the bytes of cut version replies not of the form \"0xNN and 0xNN\"");
      }
      version[0] = static_cast<uint8_t>(first);
      text[0] = static_cast<uint8_t>(second);
    }
    return silent_register(line, kRegisterFwVersion, version, version_count) &&
           silent_register(line, kRegisterFwVersionString, text, string_count);
  }
  // The EC did not answer as its application: a bootloader answers a one-byte request with its
  // one-byte NAK.
  return silent_register(line, kRegisterFwVersion, {kBootloaderNak}, 1) &&
         silent_register(line, kRegisterFwVersionString, {kBootloaderNak}, 1);
}

// The battery readiness reads on Corvo8 up to the one that failed (failed_reg) or up to the state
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

// /c on Corvo8 reads the battery registers unless /b was given, which the log does not tell.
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
  if (board_ != kBoardCorvo8 || readiness_done_) return out_.fail(e.line, "a battery register read out of place");
  return readiness(e.line, reg, 0);
}

// The status of the PnpSwitch run logged at `index`, from the line after it: 0 unless that line
// names a failure of it; never_run when the command could not even be made.
bool RunReader::switch_status(size_t index, bool enable, long long& status, bool& never_run) {
  status = 0;
  never_run = false;
  if (index + 1 >= end_) return true;
  const std::string& next = entries_[index + 1].message;
  if (starts_with(next, "PnpSwitch command line not convertible")) {
    never_run = true;
    return true;
  }
  static const char kCode[] = "PnpSwitch error code ";
  const size_t code = next.find(kCode);
  const bool names_it = enable ? (starts_with(next, "Enabling ") || starts_with(next, "Unable to enable "))
                               : starts_with(next, "Unable to disable ");
  if (!names_it || code == std::string::npos) return true;
  const size_t from = code + sizeof kCode - 1;
  size_t digits_end = from;
  if (digits_end < next.size() && next[digits_end] == '-') ++digits_end;
  while (digits_end < next.size() && std::isdigit(static_cast<unsigned char>(next[digits_end]))) ++digits_end;
  if (!parse_whole(next.substr(from, digits_end - from), 10, status) || status == 0 || status > 2147483647LL) {
    return out_.fail(entries_[index + 1].line, "PnpSwitch error code not a number");
  }
  return true;
}

// "Executing command <program> /c "<guid>" /d "<instance>" /e true|false" and its status from the
// line after it.
bool RunReader::switch_line(size_t index) {
  const Entry& e = entries_[index];
  const std::string& m = e.message;
  const size_t c = m.rfind(" /c \"");
  const size_t d = m.rfind("\" /d \"");
  const size_t en = m.rfind("\" /e ");
  if (c == std::string::npos || d == std::string::npos || en == std::string::npos || !(c < d && d < en)) {
    return out_.fail(e.line, "PnpSwitch command line not understood");
  }
  const std::string guid = m.substr(c + 5, d - (c + 5));
  const std::string instance = m.substr(d + 6, en - (d + 6));
  const std::string flag = m.substr(en + 5);
  if (flag != "true" && flag != "false") return out_.fail(e.line, "PnpSwitch command without /e true or false");
  const bool enable = flag == "true";
  long long status = 0;
  bool never_run = false;
  if (!switch_status(index, enable, status, never_run)) return false;
  if (never_run) return true;
  // The Corvo8 readiness reads come right before its first battery is disabled.
  if (!enable && board_ == kBoardCorvo8 && !readiness_done_ && instance == ULPMC_BATTERY0_INSTANCE) {
    if (!readiness(e.line, 0, 0)) return false;
  }
  if (!enable && board_ == kBoardCorvo8 && instance == ULPMC_BATTERY1_INSTANCE && accessory_step_ != SIZE_MAX) {
    out_.set_first_reply_byte(accessory_step_, 1);  // a second battery disabled: the power pack was there
  }
  return out_.add_switch(e.line, guid, instance, enable, static_cast<int32_t>(status));
}

}  // namespace replay
}  // namespace sim
