// Builds the flat replay script (replay_script.h) step by step as the recording reader finds the
// exchanges and PnpSwitch runs of a log, and keeps the first reason it gives up for.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ulpmc_interface.h"
#include "replay/replay_script.h"

namespace sim {
namespace replay {

// How one exchange went on the channel: its opens, and the request and close failures.
struct ExchangeOutcome {
  uint32_t first_board = 1;  // the tool probes from the board table's first row on
  uint32_t attempts = 1;
  uint32_t opened = 1;
  uint32_t ioctl_error = 0;
  uint32_t close_error = 0;
};

class ScriptBuilder {
 public:
  // `error` receives "line N: reason" of the first failure.
  explicit ScriptBuilder(std::string& error) : error_(error) {}

  bool failed() const { return !error_.empty(); }
  // Keeps the reason unless one is kept already; always false.
  bool fail(uint32_t line, const std::string& why);

  bool add_exchange(uint32_t line, uint32_t direction, const std::vector<uint8_t>& request,
                    const std::vector<uint8_t>& reply, uint32_t returned, const ExchangeOutcome& outcome,
                    bool optional);
  bool add_switch(uint32_t line, const std::string& guid, const std::string& instance, bool enable, int32_t status);

  size_t step_count() const { return steps_.size(); }
  // Changes the first reply byte of an exchange added before.
  void set_first_reply_byte(size_t step, uint8_t value);

  // The script of the steps added, for a run whose interface answered on `board`.
  bool finish(uint32_t board, std::vector<uint8_t>& script);

  uint32_t exchanges() const { return exchanges_; }
  uint32_t switches() const { return switches_; }
  uint32_t optional() const { return optional_; }

 private:
  uint32_t add_bytes(const std::vector<uint8_t>& bytes);
  bool push(const Step& step, uint32_t line);

  std::string& error_;
  std::vector<Step> steps_;
  std::vector<uint8_t> pool_;
  uint32_t exchanges_ = 0;
  uint32_t switches_ = 0;
  uint32_t optional_ = 0;
};

}  // namespace replay
}  // namespace sim
