// `ulpmc-sim set KEY=VALUE ...`: every setting is checked before anything is saved, so a bad
// one leaves the machine as it was.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/sim_state.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

using simcli::parse_number;

bool parse_switch(const std::string& value, const char* on, const char* off, uint32_t& out) {
  if (value == on) {
    out = 1;
  } else if (value == off) {
    out = 0;
  } else {
    return false;
  }
  return true;
}

// Starts the override from what the EC reports now, so setting only the words keeps the text
// and the other way round.
void begin_override(sim::Machine& m) {
  if (m.registers.version_override != 0) return;
  sim::machine_reported_version(m, m.registers.version_words, m.registers.version_string);
  m.registers.version_override = 1;
}

bool set_fault(sim::Machine& m, uint32_t kind, const std::string& value, std::string& error) {
  sim::FaultRule rule = {};
  if (value != "off") {
    size_t at = 0;
    while (at <= value.size()) {
      size_t end = value.find(',', at);
      if (end == std::string::npos) end = value.size();
      const std::string part = value.substr(at, end - at);
      const size_t colon = part.find(':');
      const std::string name = colon == std::string::npos ? part : part.substr(0, colon);
      const std::string number = colon == std::string::npos ? "" : part.substr(colon + 1);
      uint32_t* field = nullptr;
      uint32_t max = 0xFFFFFFFFu;
      if (name == "nth") {
        field = &rule.nth;
      } else if (name == "times") {
        field = &rule.times;
      } else if (name == "rate") {
        field = &rule.rate_ppm;
        max = 1000000u;
      } else if (name == "value") {
        field = &rule.value;
      } else if (name == "command") {
        field = &rule.command;
        max = 0xFFu;
      }
      if (field == nullptr) {
        error = "unknown fault setting '" + part + "' (nth:N, times:N, rate:PPM, value:V, command:0xNN or off)";
        return false;
      }
      if (!parse_number(number, max, *field)) {
        error = "bad number in fault setting '" + part + "'";
        return false;
      }
      at = end + 1;
    }
  }
  m.faults[kind] = rule;  // a new rule counts from zero
  return true;
}

bool set_device(sim::Machine& m, const std::string& key, const std::string& value, std::string& error) {
  // device.<name>.<field>
  const size_t dot = key.find('.', 7);
  uint32_t device = 0;
  if (dot == std::string::npos || !simcli::parse_device(key.substr(7, dot - 7), device)) {
    error = "unknown device in '" + key + "' (battery0, battery1, battery2, touchpanel)";
    return false;
  }
  const std::string field = key.substr(dot + 1);
  sim::DeviceState& state = m.devices[device];
  if (field == "present" || field == "enabled") {
    uint32_t flag = 0;
    if (!parse_number(value, 1, flag)) {
      error = "'" + key + "' takes 0 or 1";
      return false;
    }
    (field == "present" ? state.present : state.enabled) = flag;
    return true;
  }
  if (field == "disable-status" || field == "enable-status") {
    int32_t status = 0;
    if (!simcli::parse_signed(value, status)) {
      error = "'" + key + "' takes a number";
      return false;
    }
    (field == "disable-status" ? state.disable_status : state.enable_status) = status;
    return true;
  }
  if (field == "enable-refusals") {
    if (!parse_number(value, 1000000u, state.enable_refusals)) {
      error = "'" + key + "' takes a count";
      return false;
    }
    return true;
  }
  error = "unknown device setting '" + key + "' (present, enabled, disable-status, enable-status, enable-refusals)";
  return false;
}

bool set_register(uint16_t& target, const std::string& key, const std::string& value, std::string& error) {
  uint32_t number = 0;
  if (!parse_number(value, 0xFFFFu, number)) {
    error = "'" + key + "' takes a number from 0 to 65535";
    return false;
  }
  target = static_cast<uint16_t>(number);
  return true;
}

bool set_byte(uint8_t& target, const std::string& key, const std::string& value, std::string& error) {
  uint32_t number = 0;
  if (!parse_number(value, 0xFFu, number)) {
    error = "'" + key + "' takes a number from 0 to 255";
    return false;
  }
  target = static_cast<uint8_t>(number);
  return true;
}

bool apply(sim::Machine& m, const std::string& key, const std::string& value, std::string& error) {
  if (key == "vendor") {
    uint32_t vendor = 0;
    if (!parse_number(value, 2, vendor)) {
      error = "vendor takes 0, 1 or 2";
      return false;
    }
    m.bsl.vendor = static_cast<uint8_t>(vendor);
    m.bsl.reject_rule = vendor != 0 ? 1u : 0u;
    return true;
  }
  if (key == "ci") return set_byte(m.bsl.ci, key, value, error);
  if (key == "api") return set_byte(m.bsl.api, key, value, error);
  if (key == "pi") return set_byte(m.bsl.pi, key, value, error);
  if (key == "accessory-id") return set_register(m.registers.accessory_id, key, value, error);
  if (key == "charging-status") {
    return set_register(m.registers.charging_status, key, value, error);
  }
  if (key == "internal-soc") return set_register(m.registers.internal_soc, key, value, error);
  if (key == "external-soc") return set_register(m.registers.external_soc, key, value, error);
  if (key == "fw-version") {
    if (value == "image") {
      m.registers.version_override = 0;
      return true;
    }
    uint16_t major = 0;
    uint16_t minor = 0;
    if (!simcli::parse_version(value, major, minor)) {
      error = "fw-version takes W1.W2 (words 0 to 65535) or image";
      return false;
    }
    begin_override(m);
    m.registers.version_words[0] = major;
    m.registers.version_words[1] = minor;
    return true;
  }
  if (key == "fw-string") {
    if (value == "image") {
      m.registers.version_override = 0;
      return true;
    }
    if (value.size() > sim::kVersionStringLength) {
      error = "fw-string is longer than 32 characters";
      return false;
    }
    begin_override(m);
    std::memset(m.registers.version_string, 0, sizeof m.registers.version_string);
    std::memcpy(m.registers.version_string, value.data(), value.size());
    return true;
  }
  if (key == "clock") {
    if (!parse_switch(value, "virtual", "real", m.virtual_clock)) {
      error = "clock takes virtual or real";
      return false;
    }
    return true;
  }
  if (key == "elevated") {
    if (!parse_number(value, 1, m.elevated)) {
      error = "elevated takes 1 (administrator rights) or 0";
      return false;
    }
    return true;
  }
  if (key == "seed") {
    if (!parse_number(value, 0xFFFFFFFFu, m.rng_state)) {
      error = "seed takes a number from 0 to 4294967295";
      return false;
    }
    return true;
  }
  if (key == "password") {
    if (!parse_switch(value, "vectors", "ff", m.bsl.password_from_vectors)) {
      error = "password takes ff or vectors";
      return false;
    }
    return true;
  }
  if (key == "reject-rule") {
    if (!parse_switch(value, "on", "off", m.bsl.reject_rule)) {
      error = "reject-rule takes on or off";
      return false;
    }
    return true;
  }
  if (key == "mode") {
    uint32_t bootloader = 0;
    if (!parse_switch(value, "bootloader", "application", bootloader)) {
      error = "mode takes application or bootloader";
      return false;
    }
    m.mode = bootloader != 0 ? sim::kModeBootloader : sim::kModeApplication;
    m.bsl.unlocked = 0;
    m.bsl.info_a_unlocked = 0;
    m.bsl.reply_length = 0;
    return true;
  }
  if (key == "handle-open") {
    uint32_t open = 0;
    if (!parse_number(value, 0, open)) {
      error = "handle-open can only be set to 0 (releases a handle left by a crashed process)";
      return false;
    }
    m.handle_open = 0;
    m.exchange_faults = 0;
    return true;
  }
  if (key == "reset-counters") {
    if (!value.empty() && value != "1") {
      error = "reset-counters takes no value";
      return false;
    }
    sim::machine_reset_counters(m);
    return true;
  }
  if (key.compare(0, 7, "device.") == 0) return set_device(m, key, value, error);
  if (key.compare(0, 6, "fault.") == 0) {
    uint32_t kind = 0;
    if (!simcli::parse_fault(key.substr(6), kind)) {
      error = "unknown fault '" + key.substr(6) + "'";
      return false;
    }
    return set_fault(m, kind, value, error);
  }
  error = "unknown key '" + key + "'";
  return false;
}

}  // namespace

int run_set_command(const std::string& dir, int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "ulpmc-sim set: give at least one KEY=VALUE\n");
    return simcli::kExitBadInput;
  }
  sim::StateLock lock(dir);
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  if (!lock.held() || !sim::load_machine_locked(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim set: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string setting = argv[i];
    const size_t equals = setting.find('=');
    const std::string key = setting.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : setting.substr(equals + 1);
    if (equals == std::string::npos && key != "reset-counters") {
      std::fprintf(stderr, "ulpmc-sim set: '%s' is not KEY=VALUE\n", setting.c_str());
      return simcli::kExitBadInput;
    }
    std::string error;
    if (!apply(*machine, key, value, error)) {
      std::fprintf(stderr, "ulpmc-sim set: %s; nothing changed\n", error.c_str());
      return simcli::kExitBadInput;
    }
  }
  if (!sim::save_machine_locked(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim set: cannot save the machine in %s\n", dir.c_str());
    return simcli::kExitFailure;
  }
  return simcli::kExitOk;
}
