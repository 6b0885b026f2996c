#include "replay/log_reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/ulpmc_interface.h"
#include "replay/replay_script.h"
#include "core/win32_errors.h"

namespace sim {
namespace replay {

namespace {

struct Entry {
  uint32_t line = 0;
  std::string level;
  std::string message;
};

// Printed (not logged) version lines of the console form, in order among the entries.
struct Printed {
  size_t before_entry = 0;  // index of the entry that follows the line
  bool is_string = false;
  std::string text;
};

bool digits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// "YYYY-MM-DD hh:mm:ss,mmm " at `at`.
bool timestamp_at(const std::string& s, size_t at) {
  return digits(s, at, 4) && s.size() > at + 23 && s[at + 4] == '-' && digits(s, at + 5, 2) && s[at + 7] == '-' &&
         digits(s, at + 8, 2) && s[at + 10] == ' ' && digits(s, at + 11, 2) && s[at + 13] == ':' &&
         digits(s, at + 14, 2) && s[at + 16] == ':' && digits(s, at + 17, 2) && s[at + 19] == ',' &&
         digits(s, at + 20, 3) && s[at + 23] == ' ';
}

const char* const kLevels[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "VERBOSE"};

// Parses one log line into `entry`; false when the line is not one.
bool parse_log_line(const std::string& raw, Entry& entry) {
  size_t at = 0;
  while (at < raw.size() && raw[at] == '.') ++at;  // progress dots printed before a line
  if (!timestamp_at(raw, at)) return false;
  at += 24;
  const size_t level_end = raw.find(' ', at);
  if (level_end == std::string::npos) return false;
  entry.level = raw.substr(at, level_end - at);
  bool known = false;
  for (const char* level : kLevels) known = known || entry.level == level;
  if (!known) return false;
  at = level_end + 1;
  static const char kLogger[] = "[default] ";
  if (raw.compare(at, sizeof kLogger - 1, kLogger) != 0) return false;
  at += sizeof kLogger - 1;
  if (entry.level == "TRACE") {
    static const char kTracePrefix[] = "[FUNCTION] [FILE:0] ";
    if (raw.compare(at, sizeof kTracePrefix - 1, kTracePrefix) == 0) at += sizeof kTracePrefix - 1;
  }
  entry.message = raw.substr(at);
  return true;
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Bytes "0xHH 0xHH ..." after `prefix`; false when a token is anything else.
bool parse_dump(const std::string& message, size_t from, std::vector<uint8_t>& bytes) {
  bytes.clear();
  size_t at = from;
  while (at < message.size()) {
    if (message.size() - at < 5 || message[at] != ' ' || message[at + 1] != '0' || message[at + 2] != 'x' ||
        !std::isxdigit(static_cast<unsigned char>(message[at + 3])) ||
        !std::isxdigit(static_cast<unsigned char>(message[at + 4]))) {
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(message.substr(at + 3, 2), nullptr, 16)));
    if (bytes.size() > kMaxStepBytes) return false;
    at += 5;
  }
  return true;
}

// A whole decimal (or, with base 16, hexadecimal) number filling `text`, within 32 bits.
bool parse_whole(const std::string& text, int base, long long& value) {
  if (text.empty() || text.size() > 11) return false;
  size_t i = 0;
  bool negative = false;
  if (base == 10 && text[0] == '-') {
    negative = true;
    i = 1;
    if (text.size() == 1) return false;
  }
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return false;
    v = v * base + d;
  }
  value = negative ? -v : v;
  return value >= -2147483648LL && value <= 4294967295LL;
}

enum class Channel { kProbe1, kProbe2, kProbeAll, kNoDriver, kIoctl, kClose };

struct ChannelLine {
  Channel kind;
  uint32_t line;
  uint32_t close_error;
};

struct Outcome {
  uint32_t first_board = 1;
  uint32_t attempts = 1;
  uint32_t opened = 1;
  uint32_t ioctl_error = 0;
  uint32_t close_error = 0;
};

struct RegisterFailure {
  const char* message;
  uint8_t reg;
};
const RegisterFailure kRegisterFailures[] = {
    {"EC FW version read failed", kRegisterFwVersion},
    {"EC FW version string read failed", kRegisterFwVersionString},
    {"EC accessory ID reg read failed", kRegisterAccessoryId},
    {"EC charging status reg read failed", kRegisterChargingStatus},
    {"EC internal battery state-of-charge reg read failed", kRegisterInternalSoc},
    {"EC external battery state-of-charge reg read failed", kRegisterExternalSoc},
};

class Builder {
 public:
  explicit Builder(std::string& error) : error_(error) {}

  bool failed() const { return !error_.empty(); }

  bool fail(uint32_t line, const std::string& why) {
    if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + why;
    return false;
  }

  uint32_t add_bytes(const std::vector<uint8_t>& bytes) {
    const uint32_t offset = static_cast<uint32_t>(pool_.size());
    pool_.insert(pool_.end(), bytes.begin(), bytes.end());
    return offset;
  }

  bool add_exchange(uint32_t line, uint32_t direction, const std::vector<uint8_t>& request,
                    const std::vector<uint8_t>& reply, uint32_t returned, const Outcome& outcome, bool optional) {
    Step step = {};
    step.kind = kStepExchange;
    step.log_line = line;
    step.number = ++exchanges_;
    step.flags = optional ? kStepOptional : 0u;
    step.direction = direction;
    step.first_board = outcome.first_board;
    step.open_attempts = outcome.attempts;
    step.opened = outcome.opened;
    step.ioctl_error = outcome.ioctl_error;
    step.close_error = outcome.close_error;
    step.returned = returned;
    step.request_length = static_cast<uint32_t>(request.size());
    step.request_offset = add_bytes(request);
    step.reply_length = static_cast<uint32_t>(reply.size());
    step.reply_offset = add_bytes(reply);
    if (optional) ++optional_;
    return push(step, line);
  }

  bool add_switch(uint32_t line, const std::string& guid, const std::string& instance, bool enable, int32_t status) {
    if (guid.size() >= kActualText || instance.size() >= kActualText) return fail(line, "device name too long");
    Step step = {};
    step.kind = kStepSwitch;
    step.log_line = line;
    step.number = ++switches_;
    step.enable = enable ? 1u : 0u;
    step.guid_length = static_cast<uint32_t>(guid.size());
    step.guid_offset = add_bytes(std::vector<uint8_t>(guid.begin(), guid.end()));
    step.instance_length = static_cast<uint32_t>(instance.size());
    step.instance_offset = add_bytes(std::vector<uint8_t>(instance.begin(), instance.end()));
    step.status = status;
    return push(step, line);
  }

  Step& step_at(size_t index) { return steps_[index]; }
  size_t step_count() const { return steps_.size(); }
  std::vector<uint8_t>& pool() { return pool_; }

  bool finish(uint32_t board, std::vector<uint8_t>& script) {
    if (pool_.size() > kMaxPool) return fail(0, "the run holds more bytes than a replay can take");
    ScriptHeader header = {};
    header.magic = kScriptMagic;
    header.format = kScriptFormat;
    header.step_count = static_cast<uint32_t>(steps_.size());
    header.pool_length = static_cast<uint32_t>(pool_.size());
    header.board = board;
    script.resize(sizeof header + steps_.size() * sizeof(Step) + pool_.size());
    std::memcpy(script.data(), &header, sizeof header);
    if (!steps_.empty()) std::memcpy(script.data() + sizeof header, steps_.data(), steps_.size() * sizeof(Step));
    if (!pool_.empty()) {
      std::memcpy(script.data() + sizeof header + steps_.size() * sizeof(Step), pool_.data(), pool_.size());
    }
    return true;
  }

  uint32_t exchanges() const { return exchanges_; }
  uint32_t switches() const { return switches_; }
  uint32_t optional() const { return optional_; }

 private:
  bool push(const Step& step, uint32_t line) {
    if (steps_.size() >= kMaxSteps) return fail(line, "the run holds more exchanges than a replay can take");
    steps_.push_back(step);
    return true;
  }

  std::string& error_;
  std::vector<Step> steps_;
  std::vector<uint8_t> pool_;
  uint32_t exchanges_ = 0;
  uint32_t switches_ = 0;
  uint32_t optional_ = 0;
};

bool is_run_start(const std::string& message) {
  return message == "Log configuration file log.conf does not exists. Using default configuration." ||
         message == "Log configuration file log.conf could not be read. Using default configuration.";
}

// Walks the entries of one run as the tool wrote them and rebuilds every exchange.
class RunReader {
 public:
  RunReader(const std::vector<Entry>& entries, const std::vector<Printed>& printed, size_t first, size_t end,
            Builder& builder)
      : entries_(entries), printed_(printed), first_(first), end_(end), out_(builder) {}

  bool read();

  uint32_t board() const { return board_; }
  bool elevated() const { return elevated_; }
  DriverFile driver() const { return driver_; }
  uint32_t left_disabled() const { return left_disabled_; }

 private:
  bool entry(size_t index);
  bool channel_line(const Entry& e);
  bool settle_write(const Entry& e, bool next_is_terminator);
  std::vector<ChannelLine> take_probe_lines();
  bool outcome_of(const std::vector<ChannelLine>& lines, uint32_t line, Outcome& outcome);
  bool silent_register(uint32_t line, uint8_t reg, const std::vector<uint8_t>& reply, uint32_t returned,
                       bool optional = false);
  bool failed_register(uint32_t line, uint8_t reg);
  bool start_reads(uint32_t line, size_t index, bool string_failed);
  bool confirm_reads(uint32_t line, const std::string& message, size_t index);
  bool readiness(uint32_t line, uint8_t failed_reg, int soc_low);
  bool switch_line(size_t index);
  bool register_failure(const Entry& e, uint8_t reg, size_t index);
  void version_printed(size_t index, uint16_t words[2], std::string& text, bool& have) const;

  const std::vector<Entry>& entries_;
  const std::vector<Printed>& printed_;
  size_t first_;
  size_t end_;
  Builder& out_;

  std::vector<ChannelLine> channel_;
  bool write_pending_ = false;
  uint32_t write_line_ = 0;
  std::vector<uint8_t> write_bytes_;
  bool read_failed_ = false;
  bool have_expected_ = false;
  uint32_t expected_count_ = 0;
  bool variant_known_ = false;
  uint32_t board_ = 0;
  bool start_pending_ = true;
  bool reset_confirms_ = false;   // the next reset packet written is followed by the version read
  bool rejected_ = false;         // the firmware was refused in this update
  bool confirm_pending_ = false;  // the version read after a reset is due
  bool readiness_done_ = false;
  size_t accessory_step_ = SIZE_MAX;
  bool battery0_disabled_ = false;
  bool elevated_ = true;
  DriverFile driver_ = DriverFile::kCurrent;
  uint32_t left_disabled_ = 0;
};

// Before its first exchange a run takes the tool's mutex, and puts back the devices an interrupted
// run left disabled (as its record names them): lines that come before the version read. The
// devices of "Devices left disabled by an interrupted run: <labels>. ..." into `devices`.
bool left_disabled_devices(const std::string& message, uint32_t& devices) {
  static const char kLeft[] = "Devices left disabled by an interrupted run: ";
  if (!starts_with(message, kLeft)) return false;
  static const char* const kLabels[] = {"battery 0", "battery 1", "battery 2", "touch panel"};
  const size_t end = message.find(". ");
  size_t at = sizeof kLeft - 1;
  while (at < end && end != std::string::npos) {
    size_t stop = message.find(", ", at);
    if (stop == std::string::npos || stop > end) stop = end;
    const std::string label = message.substr(at, stop - at);
    for (uint32_t d = 0; d < kDeviceCount; ++d) {
      if (label == kLabels[d]) devices |= 1u << d;
    }
    at = stop + 2;
  }
  return true;
}

// The probing lines of the boards tried before the one that answered, while the board is unknown.
std::vector<ChannelLine> RunReader::take_probe_lines() {
  std::vector<ChannelLine> probes;
  if (variant_known_) return probes;
  while (!channel_.empty() && probes.size() < 2 &&
         (channel_.front().kind == Channel::kProbe1 || channel_.front().kind == Channel::kProbe2)) {
    probes.push_back(channel_.front());
    channel_.erase(channel_.begin());
  }
  return probes;
}

bool RunReader::outcome_of(const std::vector<ChannelLine>& lines, uint32_t line, Outcome& outcome) {
  outcome = Outcome{};
  size_t i = 0;
  if (!variant_known_) {
    outcome.first_board = 1;
    uint32_t probes = 0;
    while (i < lines.size() && (lines[i].kind == Channel::kProbe1 || lines[i].kind == Channel::kProbe2 ||
                                lines[i].kind == Channel::kProbeAll)) {
      const Channel want = probes == 0 ? Channel::kProbe1 : probes == 1 ? Channel::kProbe2 : Channel::kProbeAll;
      if (lines[i].kind != want) return out_.fail(lines[i].line, "the boards are not tried in the tool's order");
      ++probes;
      ++i;
    }
    if (probes == 3) {
      outcome.attempts = 3;
      outcome.opened = 0;
    } else {
      outcome.attempts = probes + 1;
    }
  } else {
    outcome.first_board = board_;
    if (i < lines.size() && lines[i].kind == Channel::kNoDriver) {
      outcome.opened = 0;
      ++i;
    }
  }
  if (outcome.opened != 0) {
    if (i < lines.size() && lines[i].kind == Channel::kIoctl) {
      outcome.ioctl_error = SIM_ERROR_GEN_FAILURE;
      ++i;
    }
    if (i < lines.size() && lines[i].kind == Channel::kClose) {
      outcome.close_error = lines[i].close_error == 0 ? SIM_ERROR_GEN_FAILURE : lines[i].close_error;
      ++i;
    }
  }
  if (i != lines.size()) return out_.fail(lines[i].line, "channel line out of place for this exchange");
  (void)line;
  if (outcome.opened != 0) {
    variant_known_ = true;
    board_ = outcome.first_board + outcome.attempts - 1;
  }
  return true;
}

// An exchange that worked leaves no line; while the board is unknown it may follow the lines of
// boards tried before it.
bool RunReader::silent_register(uint32_t line, uint8_t reg, const std::vector<uint8_t>& reply, uint32_t returned,
                                bool optional) {
  std::vector<ChannelLine> probes = take_probe_lines();
  Outcome outcome;
  if (!outcome_of(probes, line, outcome)) return false;
  return out_.add_exchange(line, kRegister, {reg}, reply, returned, outcome, optional);
}

bool RunReader::failed_register(uint32_t line, uint8_t reg) {
  Outcome outcome;
  if (!outcome_of(channel_, line, outcome)) return false;
  channel_.clear();
  if (outcome.opened != 0 && outcome.ioctl_error == 0 && outcome.close_error == 0) {
    return out_.fail(line, "a register read failed without a channel failure before it");
  }
  return out_.add_exchange(line, kRegister, {reg}, {}, 0, outcome, false);
}

void RunReader::version_printed(size_t index, uint16_t words[2], std::string& text, bool& have) const {
  // The last printed version lines before this entry and after the previous log line.
  have = false;
  for (const Printed& p : printed_) {
    if (p.before_entry != index) continue;
    if (p.is_string) {
      text = p.text;
    } else {
      unsigned a = 0;
      unsigned b = 0;
      if (std::sscanf(p.text.c_str(), "%u_%u", &a, &b) == 2 && a <= 0xFFFF && b <= 0xFFFF) {
        words[0] = static_cast<uint16_t>(a);
        words[1] = static_cast<uint16_t>(b);
        have = true;
      }
    }
  }
}

std::vector<uint8_t> version_reply(const uint16_t words[2]) {
  return {static_cast<uint8_t>(words[0] & 0xFF), static_cast<uint8_t>(words[0] >> 8),
          static_cast<uint8_t>(words[1] & 0xFF), static_cast<uint8_t>(words[1] >> 8)};
}

std::vector<uint8_t> string_reply(const std::string& text) {
  std::vector<uint8_t> reply(32, 0);
  for (size_t i = 0; i < text.size() && i < 32; ++i) reply[i] = static_cast<uint8_t>(text[i]);
  return reply;
}

// The version read the run starts with, when the log shows no failure of it.
bool RunReader::start_reads(uint32_t line, size_t index, bool string_failed) {
  start_pending_ = false;
  uint16_t words[2] = {0, 0};
  std::string text;
  bool have = false;
  version_printed(index, words, text, have);
  if (!silent_register(line, kRegisterFwVersion, version_reply(words), 4)) return false;
  if (string_failed) return failed_register(line, kRegisterFwVersionString);
  return silent_register(line, kRegisterFwVersionString, string_reply(text), 32);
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
    bool have = false;
    version_printed(index, printed_words, text, have);
    if (text.empty()) text = "ULPMC FW " + std::to_string(a) + "." + std::to_string(b);
    return silent_register(line, kRegisterFwVersion, version_reply(words), 4) &&
           silent_register(line, kRegisterFwVersionString, string_reply(text), 32);
  }
  // The EC did not answer as its application: a bootloader answers a one-byte request with its
  // one-byte NAK.
  return silent_register(line, kRegisterFwVersion, {0x51}, 1) &&
         silent_register(line, kRegisterFwVersionString, {0x51}, 1);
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
    std::vector<uint8_t> reply;
    if (reg == kRegisterAccessoryId) reply = {static_cast<uint8_t>(socs_read ? 1 : 0), 0};
    if (reg == kRegisterChargingStatus) reply = {0, static_cast<uint8_t>(socs_read ? 2 : 0)};
    if (reg == kRegisterInternalSoc) reply = {static_cast<uint8_t>(soc_low == 1 ? 5 : 100), 0};
    if (reg == kRegisterExternalSoc) reply = {static_cast<uint8_t>(soc_low == 2 ? 5 : 100), 0};
    if (reg == kRegisterAccessoryId) accessory_step_ = out_.step_count();
    if (!silent_register(line, reg, reply, 2)) return false;
  }
  return true;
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
      return silent_register(e.line, kRegisterFwVersion, {0x51}, 1) && failed_register(e.line, reg);
    }
    return out_.fail(e.line, "a version read failed where the tool reads no version");
  }
  if (board_ != 1 || readiness_done_) return out_.fail(e.line, "a battery register read out of place");
  return readiness(e.line, reg, 0);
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
  if (index + 1 < end_) {
    const std::string& next = entries_[index + 1].message;
    if (starts_with(next, "PnpSwitch command line not convertible")) return true;  // never run
    static const char kCode[] = "PnpSwitch error code ";
    const size_t code = next.find(kCode);
    const bool names_it = enable ? (starts_with(next, "Enabling ") || starts_with(next, "Unable to enable "))
                                 : starts_with(next, "Unable to disable ");
    if (names_it && code != std::string::npos) {
      size_t stop = code + sizeof kCode - 1;
      size_t digits_end = stop;
      if (digits_end < next.size() && next[digits_end] == '-') ++digits_end;
      while (digits_end < next.size() && std::isdigit(static_cast<unsigned char>(next[digits_end]))) ++digits_end;
      if (!parse_whole(next.substr(stop, digits_end - stop), 10, status) || status == 0 || status > 2147483647LL) {
        return out_.fail(entries_[index + 1].line, "PnpSwitch error code not a number");
      }
    }
  }
  // The Corvo8 readiness reads come right before its first battery is disabled.
  if (!enable && board_ == 1 && !readiness_done_ && instance == "ACPI\\PNP0C0A\\0") {
    if (!readiness(e.line, 0, 0)) return false;
  }
  if (!enable && board_ == 1 && instance == "ACPI\\PNP0C0A\\1" && accessory_step_ != SIZE_MAX) {
    // A second battery disabled: the power pack was there.
    out_.pool()[out_.step_at(accessory_step_).reply_offset] = 1;
  }
  if (!enable && instance == "ACPI\\PNP0C0A\\0") battery0_disabled_ = true;
  return out_.add_switch(e.line, guid, instance, enable, static_cast<int32_t>(status));
}

bool RunReader::channel_line(const Entry& e) {
  const std::string& m = e.message;
  ChannelLine line = {Channel::kProbe1, e.line, 0};
  if (m == "Failed to create KMDF EC handle for Corvo8. Trying Tessel6...") {
    line.kind = Channel::kProbe1;
  } else if (m == "Failed to create KMDF EC handle for Tessel6. Trying Tessel8/10...") {
    line.kind = Channel::kProbe2;
  } else if (m == "Failed to create KMDF EC handle for Tessel8/10.") {
    line.kind = Channel::kProbeAll;
  } else if (m == "Could not find ACPI driver") {
    line.kind = Channel::kNoDriver;
  } else if (m == "IOCTL_XFER_ULPMC request failed") {
    line.kind = Channel::kIoctl;
  } else if (starts_with(m, "Failed to close handle: error code ")) {
    long long code = 0;
    if (!parse_whole(m.substr(35), 10, code) || code <= 0) return out_.fail(e.line, "close error code not a number");
    line.kind = Channel::kClose;
    line.close_error = static_cast<uint32_t>(code);
  } else {
    return false;
  }
  channel_.push_back(line);
  return true;
}

// A write with no "write failed" after it went through.
bool RunReader::settle_write(const Entry& e, bool next_is_terminator) {
  (void)e;
  (void)next_is_terminator;
  if (!write_pending_) return true;
  write_pending_ = false;
  std::vector<ChannelLine> probes = take_probe_lines();
  Outcome outcome;
  if (!outcome_of(probes, write_line_, outcome)) return false;
  if (!out_.add_exchange(write_line_, kWrite, write_bytes_, {}, 0, outcome, false)) return false;
  // The reset packet: CMD_RX_DATA_BLOCK of 0xA504 to PMMCTL0.
  static const uint8_t kReset[] = {0x80, 0x06, 0x00, 0x10, 0x20, 0x01, 0x00, 0x04, 0xA5};
  if (reset_confirms_ && write_bytes_.size() >= sizeof kReset &&
      std::memcmp(write_bytes_.data(), kReset, sizeof kReset) == 0) {
    reset_confirms_ = false;
    confirm_pending_ = true;
  }
  return true;
}

bool RunReader::entry(size_t index) {
  const Entry& e = entries_[index];
  const std::string& m = e.message;
  if (channel_line(e)) return true;
  if (out_.failed()) return false;

  if (m == "write failed") {
    if (!write_pending_) return out_.fail(e.line, "\"write failed\" without a write before it");
    write_pending_ = false;
    Outcome outcome;
    if (!outcome_of(channel_, e.line, outcome)) return false;
    channel_.clear();
    if (outcome.opened != 0 && outcome.ioctl_error == 0 && outcome.close_error == 0) {
      return out_.fail(e.line, "a write failed without a channel failure before it");
    }
    return out_.add_exchange(write_line_, kWrite, write_bytes_, {}, 0, outcome, false);
  }

  const bool read_dump = starts_with(m, "Read ") && m.find(" bytes in total:") != std::string::npos;
  const bool read_line = m == "read failed" || starts_with(m, "bytes_returned = ") || read_dump;
  uint8_t failed_reg = 0;
  for (const RegisterFailure& f : kRegisterFailures) {
    if (m == f.message) failed_reg = f.reg;
  }
  if (!settle_write(e, read_line || failed_reg != 0)) return false;

  if (starts_with(m, "Writing bytes:")) {
    if (!channel_.empty()) return out_.fail(channel_.front().line, "channel line that belongs to no exchange");
    if (start_pending_ && !start_reads(e.line, index, false)) return false;
    if (!parse_dump(m, 14, write_bytes_) || write_bytes_.empty()) {
      return out_.fail(e.line, "written bytes not of the form 0xHH (cut off or edited?)");
    }
    write_pending_ = true;
    write_line_ = e.line;
    return true;
  }
  if (m == "read failed") {
    read_failed_ = true;
    return true;
  }
  if (starts_with(m, "bytes_returned = ")) {
    unsigned count = 0;
    unsigned expected = 0;
    char rest = 0;
    if (std::sscanf(m.c_str(), "bytes_returned = %u not equal to expected length %u%c", &count, &expected, &rest) !=
        2) {
      return out_.fail(e.line, "byte count line not understood");
    }
    have_expected_ = true;
    expected_count_ = expected;
    return true;
  }
  if (read_dump) {
    const size_t words = m.find(" bytes in total:");
    long long count = 0;
    if (words == std::string::npos || !parse_whole(m.substr(5, words - 5), 16, count)) {
      return out_.fail(e.line, "read line not of the form \"Read N bytes in total:\"");
    }
    std::vector<uint8_t> reply;
    if (!parse_dump(m, words + 16, reply)) return out_.fail(e.line, "read bytes not of the form 0xHH (cut off?)");
    const uint64_t expected = have_expected_ ? expected_count_ : static_cast<uint64_t>(count);
    const uint64_t shown = static_cast<uint64_t>(count) < expected ? static_cast<uint64_t>(count) : expected;
    if (reply.size() != shown) {
      return out_.fail(e.line, "the read line shows " + std::to_string(reply.size()) + " bytes where its count says " +
                                   std::to_string(shown) + " (cut off or edited?)");
    }
    Outcome outcome;
    if (!outcome_of(channel_, e.line, outcome)) return false;
    channel_.clear();
    const bool channel_failed = outcome.opened == 0 || outcome.ioctl_error != 0 || outcome.close_error != 0;
    if (channel_failed != read_failed_) {
      return out_.fail(e.line, "\"read failed\" and the channel lines before it do not agree");
    }
    read_failed_ = false;
    have_expected_ = false;
    return out_.add_exchange(e.line, kRead, {}, reply, static_cast<uint32_t>(count), outcome, false);
  }
  if (read_failed_ || have_expected_) return out_.fail(e.line, "a read is not finished by its \"Read\" line");

  if (failed_reg != 0) return register_failure(e, failed_reg, index);

  // Whatever else the tool logs ends the silent reads that must have come before it, but for what
  // comes before them: another run holding the EC ends the run without one, and putting back what
  // an interrupted run left disabled comes first.
  if (is_run_start(m)) return true;
  if (start_pending_) {
    if (m == "Another ulpmcflash is running on this machine. Wait until it has finished, then run again." ||
        starts_with(m, "Cannot tell whether another ulpmcflash is running")) {
      start_pending_ = false;
      return true;
    }
    if (left_disabled_devices(m, left_disabled_)) {
      if (m.find("Administrator rights are needed") != std::string::npos) elevated_ = false;
      return true;
    }
    if (starts_with(m, "Record of disabled devices ")) return true;
    if (left_disabled_ != 0 && starts_with(m, "Executing command ") && m.size() > 8 &&
        m.compare(m.size() - 8, 8, " /e true") == 0) {
      return switch_line(index);
    }
    if (left_disabled_ != 0 && (starts_with(m, "Enabling ") || starts_with(m, "Unable to enable "))) return true;
  }
  if (start_pending_ && !start_reads(e.line, index, false)) return false;
  if (confirm_pending_ &&
      (starts_with(m, "EC firmware version after update: ") ||
       m == "EC did not start after the reset, sending it again" || m == "The EC did not start the new firmware")) {
    if (!confirm_reads(e.line, m, index)) return false;
  }
  if (!channel_.empty()) return out_.fail(channel_.front().line, "channel line that belongs to no exchange");

  if (starts_with(m, "Executing command ")) return switch_line(index);
  if (starts_with(m, "Try ")) rejected_ = false;
  if (m == "Firmware not updated (new firmware was rejected)") rejected_ = true;
  if (m == "Applying SW Reset") reset_confirms_ = !rejected_;
  if (m == "EC did not start after the reset, sending it again") reset_confirms_ = true;
  if (starts_with(m, "Check passed: ") && board_ == 1 && !readiness_done_) {
    // /c on Corvo8 reads the battery registers unless /b was given, which the log does not tell.
    readiness_done_ = true;
    const size_t before = out_.step_count();
    if (!silent_register(e.line, kRegisterAccessoryId, {0, 0}, 2, true) ||
        !silent_register(e.line, kRegisterChargingStatus, {0, 0}, 2, true)) {
      return false;
    }
    (void)before;
  }
  if (m == "Internal battery state-of-charge less than 10 %" && !readiness_done_) return readiness(e.line, 0, 1);
  if (m == "External battery state-of-charge less than 10 %" && !readiness_done_) return readiness(e.line, 0, 2);
  if (starts_with(m, "Could not read file version size for ") ||
      starts_with(m, "Could not read file version info for ") || starts_with(m, "Could not query file version for ")) {
    driver_ = DriverFile::kMissing;
  }
  if (starts_with(m, "Update failed: min. KMDF ULPMC driver required is ")) driver_ = DriverFile::kTooOld;
  if (starts_with(m, "Administrator rights are needed to switch devices.")) elevated_ = false;
  (void)battery0_disabled_;
  return true;
}

bool RunReader::read() {
  for (size_t i = first_; i < end_; ++i) {
    if (!entry(i)) return false;
  }
  const uint32_t last_line = end_ > first_ ? entries_[end_ - 1].line : 0;
  if (!settle_write(entries_[end_ - 1], false)) return false;
  if (read_failed_ || have_expected_ || !channel_.empty()) {
    return out_.fail(last_line, "the run ends in the middle of an exchange (cut off?)");
  }
  if (start_pending_ && !start_reads(last_line, end_, false)) return false;
  if (confirm_pending_) return out_.fail(last_line, "the run ends before the version read after the reset (cut off?)");
  return true;
}

}  // namespace

bool read_recording(const std::string& text, uint32_t run, Recording& recording, std::string& error) {
  error.clear();
  recording = Recording{};
  if (text.empty()) {
    error = "the file is empty";
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    error = "not a text log (it holds NUL bytes)";
    return false;
  }
  if (text.back() != '\n') {
    size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1u : 0u;
    error = "line " + std::to_string(lines) + ": the log ends in the middle of a line (cut off?)";
    return false;
  }

  std::vector<Entry> entries;
  std::vector<Printed> printed;
  uint32_t line_number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string raw = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Entry entry;
    if (parse_log_line(raw, entry)) {
      entry.line = line_number;
      entries.push_back(entry);
      continue;
    }
    static const char kVersion[] = "EC FW VERSION = ";
    static const char kString[] = "EC FW VERSION STRING = ";
    if (starts_with(raw, kString)) {
      printed.push_back({entries.size(), true, raw.substr(sizeof kString - 1)});
    } else if (starts_with(raw, kVersion)) {
      printed.push_back({entries.size(), false, raw.substr(sizeof kVersion - 1)});
    } else if (!entries.empty()) {
      entries.back().message += "\n" + raw;  // a message that spans lines
    }
  }
  if (entries.empty()) {
    error = "not a ulpmcflash log: no line of the form \"YYYY-MM-DD hh:mm:ss,mmm LEVEL [default] message\"";
    return false;
  }

  // Runs begin at the logging set-up line (absent when a log.conf configured the logger).
  std::vector<size_t> starts;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (is_run_start(entries[i].message) && (starts.empty() || starts.back() != i)) starts.push_back(i);
  }
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  recording.runs = static_cast<uint32_t>(starts.size());
  if (run > recording.runs) {
    error = "the log holds " + std::to_string(recording.runs) + " run(s), not " + std::to_string(run);
    return false;
  }
  recording.run = run == 0 ? recording.runs : run;
  const size_t first = starts[recording.run - 1];
  const size_t end = recording.run < recording.runs ? starts[recording.run] : entries.size();
  recording.first_line = entries[first].line;
  recording.last_line = entries[end - 1].line;

  bool ours = false;
  for (size_t i = first; i < end && !ours; ++i) {
    const std::string& m = entries[i].message;
    ours = is_run_start(m) || starts_with(m, "Writing bytes:") || starts_with(m, "Executing command ") ||
           starts_with(m, "Failed to create KMDF EC handle for ") || starts_with(m, "EC flashing ") ||
           starts_with(m, "Open file ") || starts_with(m, "Check passed: ") || starts_with(m, "Update failed");
  }
  if (!ours) {
    error = "not a ulpmcflash log: none of its lines is one this tool writes";
    return false;
  }

  std::string build_error;
  Builder builder(build_error);
  RunReader reader(entries, printed, first, end, builder);
  if (!reader.read() || !builder.finish(reader.board(), recording.script)) {
    error = build_error.empty() ? "the run cannot be read" : build_error;
    return false;
  }
  recording.board = reader.board();
  recording.elevated = reader.elevated();
  recording.driver = reader.driver();
  recording.left_disabled = reader.left_disabled();
  recording.exchanges = builder.exchanges();
  recording.switches = builder.switches();
  recording.optional = builder.optional();
  return true;
}

}  // namespace replay
}  // namespace sim
