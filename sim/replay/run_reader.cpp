#include "replay/run_reader.h"

#include <cstdio>
#include <cstring>

#include "ulpmc_interface.h"
#include "ulpmc_messages.h"
#include "core/win32_errors.h"

namespace sim {
namespace replay {

namespace {

bool is_read_dump(const std::string& m) { return is_message(m, kMsgReadBytes); }

// A line that begins as the warning of a reply count that differs, whole or garbled.
bool is_byte_count(const std::string& m) { return begins_as(m, kMsgByteCountDiffers); }

// The register whose failed read a message reports; 0 for any other message.
uint8_t failed_register_of(const std::string& m) {
  struct RegisterFailure {
    const char* message;
    uint8_t reg;
  };
  static const RegisterFailure kRegisterFailures[] = {
      {kMsgVersionReadFailed, kRegisterFwVersion},       {kMsgVersionStringReadFailed, kRegisterFwVersionString},
      {kMsgAccessoryIdReadFailed, kRegisterAccessoryId}, {kMsgChargingStatusReadFailed, kRegisterChargingStatus},
      {kMsgInternalSocReadFailed, kRegisterInternalSoc}, {kMsgExternalSocReadFailed, kRegisterExternalSoc},
  };
  for (const RegisterFailure& f : kRegisterFailures) {
    if (is_message(m, f.message)) return f.reg;
  }
  return 0;
}

// The board whose interface a probing line says did not open, in the board table's order (the last
// board's line says that none opened); 0 for any other message.
uint32_t probed_board_of(const std::string& m) {
  std::vector<std::string> v;
  for (uint32_t board = 1; board <= ULPMC_BOARD_COUNT; ++board) {
    const bool named =
        board < ULPMC_BOARD_COUNT
            ? is_message(m, kMsgProbeNext, &v) && v[0] == ulpmc_board_name(board) && v[1] == ulpmc_board_name(board + 1)
            : is_message(m, kMsgProbeAllFailed, &v) && v[0] == ulpmc_board_name(board);
    if (named) return board;
  }
  return 0;
}

// The lines that follow the version read after a reset.
bool ends_confirmation(const std::string& m) {
  return is_any_message(m, {kMsgVersionAfterUpdate, kMsgCutVersionReplies, kMsgCutVersionRepliesBytes,
                            kMsgNotStartedSendingAgain, kMsgNotStarted});
}

// The lines about the record of disabled devices a run may log while it reads the record.
bool is_record_message(const std::string& m) {
  return is_any_message(m, {kMsgRecordUnreadableError, kMsgRecordUnreadable, kMsgRecordIsLink, kMsgRecordNotFile,
                            kMsgRecordTooLong, kMsgRecordUnknownLines, kMsgRecordNotRemoved, kMsgRecordNotWritten});
}

// Before its first exchange a run takes the tool's mutex, and puts back the devices its record
// names: lines that come before the version read. The devices of kMsgLeftDisabled into
// `left_disabled`, those of kMsgNotEnabledBefore into `not_enabled`; `rights` false when the line
// says the run lacks the rights to enable them.
bool recorded_devices(const std::string& message, uint32_t& left_disabled, uint32_t& not_enabled, bool& rights) {
  std::vector<std::string> values;
  const bool left = is_message(message, kMsgLeftDisabled, &values);
  if (!left && !is_message(message, kMsgNotEnabledBefore, &values)) return false;
  uint32_t& devices = left ? left_disabled : not_enabled;
  // The labels are listed with ", " between them.
  const std::string labels = ", " + values[0] + ", ";
  for (uint32_t d = 0; d < kDeviceCount; ++d) {
    if (labels.find(std::string(", ") + ulpmc_device_label(d) + ", ") != std::string::npos) devices |= 1u << d;
  }
  rights = values[1] != kMsgRightsToEnableThem;
  return true;
}

}  // namespace

// Lines that come before the version read the run starts with: another run holding the EC ends
// the run without one, and putting back what an interrupted run left disabled comes first.
// `taken` tells whether the line was one of them.
bool RunReader::before_first_exchange(const Entry& e, size_t index, bool& taken) {
  const std::string& m = e.message;
  taken = true;
  if (is_any_message(m, {kMsgAnotherFlasherRunning, kMsgFlasherMutexUnknown})) {
    start_pending_ = false;
    return true;
  }
  bool rights = true;
  if (recorded_devices(m, left_disabled_, not_enabled_, rights)) {
    if (!rights) elevated_ = false;
    return true;
  }
  if (is_record_message(m)) return true;
  const bool recorded = (left_disabled_ | not_enabled_) != 0;
  if (recorded && is_message(m, kMsgExecutingCommand) && m.size() > 8 && m.compare(m.size() - 8, 8, " /e true") == 0) {
    return switch_line(index);
  }
  if (recorded && is_any_message(m, {kMsgEnablingFailed, kMsgUnableToEnable})) return true;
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
  if (is_message(m, kMsgWriteFailed)) return write_failed(e);
  if (!settle_write()) return false;
  if (is_message(m, kMsgWritingBytes)) return writing(e, index);
  if (is_message(m, kMsgReadFailed)) {
    read_failed_ = true;
    return true;
  }
  if (is_byte_count(m)) return byte_count(e);
  if (is_read_dump(m)) return read_dump(e);
  if (read_failed_ || have_expected_) return out_.fail(e.line, "a read is not finished by its \"Read\" line");
  return after_exchanges(e, index);
}

bool RunReader::channel_line(const Entry& e) {
  const std::string& m = e.message;
  ChannelLine line = {Channel::kProbe, e.line, 0, probed_board_of(m)};
  std::vector<std::string> v;
  if (line.board != 0) {
    line.kind = Channel::kProbe;
  } else if (is_message(m, kMsgNoAcpiDriver)) {
    line.kind = Channel::kNoDriver;
  } else if (is_message(m, kMsgIoctlFailed)) {
    line.kind = Channel::kIoctl;
  } else if (is_message(m, kMsgCloseFailed, &v)) {
    long long code = 0;
    if (!parse_whole(v[0], 10, code) || code <= 0) return out_.fail(e.line, "close error code not a number");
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
  while (!channel_.empty() && channel_.front().kind == Channel::kProbe && channel_.front().board < ULPMC_BOARD_COUNT &&
         probes.size() < ULPMC_BOARD_COUNT - 1) {
    probes.push_back(channel_.front());
    channel_.erase(channel_.begin());
  }
  return probes;
}

// The opens of an exchange while the board is unknown: the boards tried in the tool's order.
bool RunReader::probe_outcome(const std::vector<ChannelLine>& lines, size_t& i, ExchangeOutcome& outcome) {
  outcome.first_board = 1;
  uint32_t probes = 0;
  while (i < lines.size() && lines[i].kind == Channel::kProbe) {
    if (lines[i].board != probes + 1) return out_.fail(lines[i].line, "the boards are not tried in the tool's order");
    ++probes;
    ++i;
  }
  if (probes == ULPMC_BOARD_COUNT) {
    outcome.attempts = ULPMC_BOARD_COUNT;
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
  std::vector<std::string> v;
  if (!is_message(e.message, kMsgWritingBytes, &v) || !parse_dump(v[0], 0, write_bytes_) || write_bytes_.empty()) {
    return out_.fail(e.line, "written bytes not of the form 0xHH (cut off or edited?)");
  }
  write_pending_ = true;
  write_line_ = e.line;
  return true;
}

// kMsgByteCountDiffers, the count returned and the expected one: the read line after it shows at
// most the expected count.
bool RunReader::byte_count(const Entry& e) {
  std::vector<std::string> v;
  long long count = 0;
  long long expected = 0;
  if (!is_message(e.message, kMsgByteCountDiffers, &v) || !parse_whole(v[0], 10, count) || count < 0 ||
      !parse_whole(v[1], 10, expected) || expected < 0) {
    return out_.fail(e.line, "byte count line not understood");
  }
  have_expected_ = true;
  expected_count_ = static_cast<uint32_t>(expected);
  return true;
}

// kMsgReadBytes, its count in hexadecimal, then the bytes: one read exchange.
bool RunReader::read_dump(const Entry& e) {
  const std::string& m = e.message;
  std::vector<std::string> v;
  long long count = 0;
  if (!is_message(m, kMsgReadBytes, &v) || !parse_whole(v[0], 16, count)) {
    return out_.fail(e.line, "read line not of the form \"Read N bytes in total:\"");
  }
  std::vector<uint8_t> reply;
  if (!parse_dump(v[1], 0, reply)) return out_.fail(e.line, "read bytes not of the form 0xHH (cut off?)");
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
  // What /v says when the EC answers its version reads as its bootloader; no version is printed.
  if (start_pending_ && is_message(m, kMsgBootloaderRuns)) return bootloader_start_reads(e.line);
  if (start_pending_ && !start_reads(e.line, index, false)) return false;
  if (confirm_pending_ && ends_confirmation(m) && !confirm_reads(e.line, m, index)) return false;
  if (!channel_.empty()) return out_.fail(channel_.front().line, "channel line that belongs to no exchange");
  if (is_message(m, kMsgExecutingCommand)) return switch_line(index);
  return note_progress(e);
}

// Lines that tell where the update stands, and the reads they stand for.
bool RunReader::note_progress(const Entry& e) {
  const std::string& m = e.message;
  if (is_message(m, kMsgTry)) rejected_ = false;
  if (is_message(m, kMsgFirmwareRejected)) rejected_ = true;
  if (is_message(m, kMsgApplyingReset)) reset_confirms_ = !rejected_;
  if (is_any_message(m, {kMsgNotStartedSendingAgain, kMsgNoAnswerSendingAgain})) reset_confirms_ = true;
  // A reset whose send failed may still have gone out: the version read follows all the same.
  std::vector<std::string> v;
  if (is_message(m, kMsgErrorSending, &v) && v[0] == kCmdReset && reset_confirms_) {
    reset_confirms_ = false;
    confirm_pending_ = true;
  }
  // A failed version read after the reset is made again.
  if (is_message(m, kMsgVersionAfterResetFailed)) confirm_pending_ = true;
  if (is_message(m, kMsgCheckPassed) && has_readiness_gate() && !readiness_done_ && !check_reads(e.line)) {
    return false;
  }
  if (is_message(m, kMsgInternalSocLow) && !readiness_done_) return readiness(e.line, 0, 1);
  if (is_message(m, kMsgExternalSocLow) && !readiness_done_) return readiness(e.line, 0, 2);
  note_setup(m);
  return true;
}

// Lines that tell what the machine around the EC was: the driver file and the user's rights.
void RunReader::note_setup(const std::string& m) {
  if (is_any_message(m, {kMsgDriverVersionSizeUnread, kMsgDriverVersionInfoUnread, kMsgDriverVersionNotQueried})) {
    driver_ = DriverFile::kMissing;
  }
  if (is_message(m, kMsgDriverTooOld)) driver_ = DriverFile::kTooOld;
  if (is_message(m, kMsgNotElevated)) elevated_ = false;
}

}  // namespace replay
}  // namespace sim
