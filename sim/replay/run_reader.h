// Walks the entries of one run of a ulpmcflash log as the tool wrote them and rebuilds every
// exchange and PnpSwitch run into a script builder. Register reads that work leave no line, so
// the reader puts them where the tool makes them (run_reader_registers.cpp).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "replay/log_lines.h"
#include "replay/log_reader.h"
#include "replay/script_builder.h"

namespace sim {
namespace replay {

class RunReader {
 public:
  // Reads entries [first, end); the printed lines are those of the whole log.
  RunReader(const std::vector<Entry>& entries, const std::vector<Printed>& printed, size_t first, size_t end,
            ScriptBuilder& builder)
      : entries_(entries), printed_(printed), first_(first), end_(end), out_(builder) {}

  // False when the run does not fit together; the builder then holds the line and the reason.
  bool read();

  uint32_t board() const { return board_; }
  bool elevated() const { return elevated_; }
  DriverFile driver() const { return driver_; }
  uint32_t left_disabled() const { return left_disabled_; }
  uint32_t not_enabled() const { return not_enabled_; }

 private:
  enum class Channel { kProbe, kNoDriver, kIoctl, kClose };

  // A line about the channel, kept until the exchange it belongs to is known.
  struct ChannelLine {
    Channel kind;
    uint32_t line;
    uint32_t close_error;
    uint32_t board;  // kProbe: the board whose interface did not open
  };

  // run_reader.cpp: the entries, the channel and the exchanges that leave lines.
  bool entry(size_t index);
  bool before_first_exchange(const Entry& e, size_t index, bool& taken);
  bool channel_line(const Entry& e);
  bool settle_write();
  std::vector<ChannelLine> take_probe_lines();
  bool outcome_of(const std::vector<ChannelLine>& lines, ExchangeOutcome& outcome);
  bool probe_outcome(const std::vector<ChannelLine>& lines, size_t& i, ExchangeOutcome& outcome);
  bool write_failed(const Entry& e);
  bool writing(const Entry& e, size_t index);
  bool byte_count(const Entry& e);
  bool read_dump(const Entry& e);
  bool after_exchanges(const Entry& e, size_t index);
  bool note_progress(const Entry& e);
  void note_setup(const std::string& m);

  // run_reader_registers.cpp: the register reads the log shows only in part, and the switches.
  bool has_readiness_gate() const;  // the board found has the battery readiness gate
  bool silent_register(uint32_t line, uint8_t reg, const std::vector<uint8_t>& reply, uint32_t returned,
                       bool optional = false);
  bool failed_register(uint32_t line, uint8_t reg);
  bool start_reads(uint32_t line, size_t index, bool string_failed);
  bool bootloader_start_reads(uint32_t line);
  bool version_before_update(uint16_t words[2]) const;
  bool confirm_reads(uint32_t line, const std::string& message, size_t index);
  bool readiness(uint32_t line, uint8_t failed_reg, int soc_low);
  bool check_reads(uint32_t line);
  bool register_failure(const Entry& e, uint8_t reg, size_t index);
  bool switch_line(size_t index);
  bool switch_status(size_t index, bool enable, long long& status, bool& never_run);
  void version_printed(size_t index, uint16_t words[2], std::string& text) const;

  const std::vector<Entry>& entries_;
  const std::vector<Printed>& printed_;
  size_t first_;
  size_t end_;
  ScriptBuilder& out_;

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
  bool elevated_ = true;
  DriverFile driver_ = DriverFile::kCurrent;
  uint32_t left_disabled_ = 0;
  uint32_t not_enabled_ = 0;
};

}  // namespace replay
}  // namespace sim
