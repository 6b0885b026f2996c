#include "replay/run_reader.h"

#include <cstdio>
#include <cstring>

#include "ulpmc_interface.h"
#include "core/win32_errors.h"

namespace sim {
namespace replay {

namespace {

bool is_read_dump(const std::string& m) {
  return starts_with(m, "Read ") && m.find(" bytes in total:") != std::string::npos;
}

// The register whose failed read a message reports; 0 for any other message.
uint8_t failed_register_of(const std::string& m) {
  struct RegisterFailure {
    const char* message;
    uint8_t reg;
  };
  static const RegisterFailure kRegisterFailures[] = {
      {"EC FW version read failed", kRegisterFwVersion},
      {"EC FW version string read failed", kRegisterFwVersionString},
      {"EC accessory ID reg read failed", kRegisterAccessoryId},
      {"EC charging status reg read failed", kRegisterChargingStatus},
      {"EC internal battery state-of-charge reg read failed", kRegisterInternalSoc},
      {"EC external battery state-of-charge reg read failed", kRegisterExternalSoc},
  };
  for (const RegisterFailure& f : kRegisterFailures) {
    if (m == f.message) return f.reg;
  }
  return 0;
}

// The lines that follow the version read after a reset.
bool ends_confirmation(const std::string& m) {
  return starts_with(m, "EC firmware version after update: ") || starts_with(m, kCutVersionReplies) ||
         m == "EC did not start after the reset, sending it again" || m == "The EC did not start the new firmware";
}

// Before its first exchange a run takes the tool's mutex, and puts back the devices its record
// names: lines that come before the version read. The devices of "Devices left disabled by an
// interrupted run: <labels>. ..." into `left_disabled`, those of "Devices a previous run could not
// enable again: <labels>. ..." into `not_enabled`.
bool recorded_devices(const std::string& message, uint32_t& left_disabled, uint32_t& not_enabled) {
  static const char kLeft[] = "Devices left disabled by an interrupted run: ";
  static const char kNotEnabled[] = "Devices a previous run could not enable again: ";
  const bool left = starts_with(message, kLeft);
  if (!left && !starts_with(message, kNotEnabled)) return false;
  uint32_t& devices = left ? left_disabled : not_enabled;
  const size_t end = message.find(". ");
  size_t at = left ? sizeof kLeft - 1 : sizeof kNotEnabled - 1;
  while (at < end && end != std::string::npos) {
    size_t stop = message.find(", ", at);
    if (stop == std::string::npos || stop > end) stop = end;
    const std::string label = message.substr(at, stop - at);
    for (uint32_t d = 0; d < kDeviceCount; ++d) {
      if (label == ulpmc_device_label(d)) devices |= 1u << d;
    }
    at = stop + 2;
  }
  return true;
}

}  // namespace

// Lines that come before the version read the run starts with: another run holding the EC ends
// the run without one, and putting back what an interrupted run left disabled comes first.
// `taken` tells whether the line was one of them.
bool RunReader::before_first_exchange(const Entry& e, size_t index, bool& taken) {
  const std::string& m = e.message;
  taken = true;
  if (m == "Another ulpmcflash is running on this machine. Wait until it has finished, then run again." ||
      starts_with(m, "Cannot tell whether another ulpmcflash is running")) {
    start_pending_ = false;
    return true;
  }
  if (recorded_devices(m, left_disabled_, not_enabled_)) {
    if (m.find("Administrator rights are needed") != std::string::npos) elevated_ = false;
    return true;
  }
  if (starts_with(m, "Record of disabled devices ")) return true;
  const bool recorded = (left_disabled_ | not_enabled_) != 0;
  if (recorded && starts_with(m, "Executing command ") && m.size() > 8 && m.compare(m.size() - 8, 8, " /e true") == 0) {
    return switch_line(index);
  }
  if (recorded && (starts_with(m, "Enabling ") || starts_with(m, "Unable to enable "))) return true;
  taken = false;
  return true;
}

bool RunReader::read() {
  for (size_t i = first_; i < end_; ++i) {
    if (!entry(i)) return false;
  }
  const uint32_t last_line = end_ > first_ ? entries_[end_ - 1].line : 0;
  if (!settle_write()) return false;
  if (read_failed_ || have_expected_ || !channel_.empty()) {
    return out_.fail(last_line, "the run ends in the middle of an exchange (cut off?)");
  }
  if (start_pending_ && !start_reads(last_line, end_, false)) return false;
  if (confirm_pending_) return out_.fail(last_line, "the run ends before the version read after the reset (cut off?)");
  return true;
}

bool RunReader::entry(size_t index) {
  const Entry& e = entries_[index];
  const std::string& m = e.message;
  if (channel_line(e)) return true;
  if (out_.failed()) return false;
  if (m == "write failed") return write_failed(e);
  if (!settle_write()) return false;
  if (starts_with(m, "Writing bytes:")) return writing(e, index);
  if (m == "read failed") {
    read_failed_ = true;
    return true;
  }
  if (starts_with(m, "bytes_returned = ")) return byte_count(e);
  if (is_read_dump(m)) return read_dump(e);
  if (read_failed_ || have_expected_) return out_.fail(e.line, "a read is not finished by its \"Read\" line");
  return after_exchanges(e, index);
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

// The probing lines of the boards tried before the one that answered, while the board is unknown.
std::vector<RunReader::ChannelLine> RunReader::take_probe_lines() {
  std::vector<ChannelLine> probes;
  if (variant_known_) return probes;
  while (!channel_.empty() && probes.size() < 2 &&
         (channel_.front().kind == Channel::kProbe1 || channel_.front().kind == Channel::kProbe2)) {
    probes.push_back(channel_.front());
    channel_.erase(channel_.begin());
  }
  return probes;
}

// The opens of an exchange while the board is unknown: the boards tried in the tool's order.
bool RunReader::probe_outcome(const std::vector<ChannelLine>& lines, size_t& i, ExchangeOutcome& outcome) {
  outcome.first_board = kBoardCorvo8;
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
  return true;
}

bool RunReader::outcome_of(const std::vector<ChannelLine>& lines, ExchangeOutcome& outcome) {
  outcome = ExchangeOutcome{};
  size_t i = 0;
  if (!variant_known_) {
    if (!probe_outcome(lines, i, outcome)) return false;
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
  if (outcome.opened != 0) {
    variant_known_ = true;
    board_ = outcome.first_board + outcome.attempts - 1;
  }
  return true;
}

// A write with no "write failed" after it went through.
bool RunReader::settle_write() {
  if (!write_pending_) return true;
  write_pending_ = false;
  std::vector<ChannelLine> probes = take_probe_lines();
  ExchangeOutcome outcome;
  if (!outcome_of(probes, outcome)) return false;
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

bool RunReader::write_failed(const Entry& e) {
  if (!write_pending_) return out_.fail(e.line, "\"write failed\" without a write before it");
  write_pending_ = false;
  ExchangeOutcome outcome;
  if (!outcome_of(channel_, outcome)) return false;
  channel_.clear();
  if (outcome.opened != 0 && outcome.ioctl_error == 0 && outcome.close_error == 0) {
    return out_.fail(e.line, "a write failed without a channel failure before it");
  }
  return out_.add_exchange(write_line_, kWrite, write_bytes_, {}, 0, outcome, false);
}

// "Writing bytes: 0xHH ...": settled by the next entry, or failed by "write failed".
bool RunReader::writing(const Entry& e, size_t index) {
  if (!channel_.empty()) return out_.fail(channel_.front().line, "channel line that belongs to no exchange");
  if (start_pending_ && !start_reads(e.line, index, false)) return false;
  if (!parse_dump(e.message, 14, write_bytes_) || write_bytes_.empty()) {
    return out_.fail(e.line, "written bytes not of the form 0xHH (cut off or edited?)");
  }
  write_pending_ = true;
  write_line_ = e.line;
  return true;
}

// "bytes_returned = N not equal to expected length M": the read line after it shows at most M.
bool RunReader::byte_count(const Entry& e) {
  unsigned count = 0;
  unsigned expected = 0;
  char rest = 0;
  if (std::sscanf(e.message.c_str(), "bytes_returned = %u not equal to expected length %u%c", &count, &expected,
                  &rest) != 2) {
    return out_.fail(e.line, "byte count line not understood");
  }
  have_expected_ = true;
  expected_count_ = expected;
  return true;
}

// "Read N bytes in total: 0xHH ...", N in hexadecimal: one read exchange.
bool RunReader::read_dump(const Entry& e) {
  const std::string& m = e.message;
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
  ExchangeOutcome outcome;
  if (!outcome_of(channel_, outcome)) return false;
  channel_.clear();
  const bool channel_failed = outcome.opened == 0 || outcome.ioctl_error != 0 || outcome.close_error != 0;
  if (channel_failed != read_failed_) {
    return out_.fail(e.line, "\"read failed\" and the channel lines before it do not agree");
  }
  read_failed_ = false;
  have_expected_ = false;
  return out_.add_exchange(e.line, kRead, {}, reply, static_cast<uint32_t>(count), outcome, false);
}

// Any other line: a failed register read, or one that ends the silent reads that must have come
// before it.
bool RunReader::after_exchanges(const Entry& e, size_t index) {
  const std::string& m = e.message;
  const uint8_t failed_reg = failed_register_of(m);
  if (failed_reg != 0) return register_failure(e, failed_reg, index);
  if (is_run_start(m)) return true;
  if (start_pending_) {
    bool taken = false;
    if (!before_first_exchange(e, index, taken)) return false;
    if (taken) return true;
  }
  if (start_pending_ && m == kBootloaderRuns) return bootloader_start_reads(e.line);
  if (start_pending_ && !start_reads(e.line, index, false)) return false;
  if (confirm_pending_ && ends_confirmation(m) && !confirm_reads(e.line, m, index)) return false;
  if (!channel_.empty()) return out_.fail(channel_.front().line, "channel line that belongs to no exchange");
  if (starts_with(m, "Executing command ")) return switch_line(index);
  return note_progress(e);
}

// Lines that tell where the update stands, and the reads they stand for.
bool RunReader::note_progress(const Entry& e) {
  const std::string& m = e.message;
  if (starts_with(m, "Try ")) rejected_ = false;
  if (m == "Firmware not updated (new firmware was rejected)") rejected_ = true;
  if (m == "Applying SW Reset") reset_confirms_ = !rejected_;
  if (m == "EC did not start after the reset, sending it again" ||
      m == "EC did not answer after the reset, sending it again") {
    reset_confirms_ = true;
  }
  // A reset whose send failed may still have gone out: the version read follows all the same.
  if (m == "Error in sending CMD_RX_DATA_BLOCK Reset BSL Command" && reset_confirms_) {
    reset_confirms_ = false;
    confirm_pending_ = true;
  }
  // A failed version read after the reset is made again.
  if (m == "Version read after the reset failed, trying again") confirm_pending_ = true;
  if (starts_with(m, "Check passed: ") && board_ == kBoardCorvo8 && !readiness_done_ && !check_reads(e.line)) {
    return false;
  }
  if (m == "Internal battery state-of-charge less than 10 %" && !readiness_done_) return readiness(e.line, 0, 1);
  if (m == "External battery state-of-charge less than 10 %" && !readiness_done_) return readiness(e.line, 0, 2);
  note_setup(m);
  return true;
}

// Lines that tell what the machine around the EC was: the driver file and the user's rights.
void RunReader::note_setup(const std::string& m) {
  if (starts_with(m, "Could not read file version size for ") ||
      starts_with(m, "Could not read file version info for ") || starts_with(m, "Could not query file version for ")) {
    driver_ = DriverFile::kMissing;
  }
  if (starts_with(m, "Update failed: min. KMDF ULPMC driver required is ")) driver_ = DriverFile::kTooOld;
  if (starts_with(m, "Administrator rights are needed to switch devices.")) elevated_ = false;
}

}  // namespace replay
}  // namespace sim
