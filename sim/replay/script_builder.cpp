#include "replay/script_builder.h"

#include <cstring>

namespace sim {
namespace replay {

bool ScriptBuilder::fail(uint32_t line, const std::string& why) {
  if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + why;
  return false;
}

uint32_t ScriptBuilder::add_bytes(const std::vector<uint8_t>& bytes) {
  const uint32_t offset = static_cast<uint32_t>(pool_.size());
  pool_.insert(pool_.end(), bytes.begin(), bytes.end());
  return offset;
}

bool ScriptBuilder::add_exchange(uint32_t line, uint32_t direction, const std::vector<uint8_t>& request,
                                 const std::vector<uint8_t>& reply, uint32_t returned, const ExchangeOutcome& outcome,
                                 bool optional) {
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

bool ScriptBuilder::add_switch(uint32_t line, const std::string& guid, const std::string& instance, bool enable,
                               int32_t status) {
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

void ScriptBuilder::set_first_reply_byte(size_t step, uint8_t value) { pool_[steps_[step].reply_offset] = value; }

bool ScriptBuilder::finish(uint32_t board, std::vector<uint8_t>& script) {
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

bool ScriptBuilder::push(const Step& step, uint32_t line) {
  if (steps_.size() >= kMaxSteps) return fail(line, "the run holds more exchanges than a replay can take");
  steps_.push_back(step);
  return true;
}

}  // namespace replay
}  // namespace sim
