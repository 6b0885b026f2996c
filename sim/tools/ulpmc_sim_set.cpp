// `ulpmc-sim set KEY=VALUE ...`: every setting is checked before anything is saved, so a bad
// one leaves the machine as it was. Single values of the machine are rows of the field table
// (ulpmc_sim_fields.h), as are a device's settings and a fault's rule.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/sim_state.h"
#include "tools/ulpmc_sim_commands.h"
#include "tools/ulpmc_sim_fields.h"

namespace {

const char kKeys[] =
    "set keys:\n"
    "  vendor=0|1|2 (also sets reject-rule: on unless 0), ci=N, api=N, pi=N, password=ff|vectors,\n"
    "  reject-rule=on|off, mode=application|bootloader, handle-open=0\n"
    "  accessory-id=N, charging-status=N, internal-soc=N, external-soc=N\n"
    "  fw-version=W1.W2 | fw-version=image, fw-string=TEXT | fw-string=image\n"
    "  clock=virtual|real, seed=N, reset-counters, elevated=1|0 (the user's administrator rights)\n"
    "  device.<battery0|battery1|battery2|touchpanel>.<present|enabled>=0|1\n"
    "  device.<name>.<disable-status|enable-status|enable-refusals>=N\n"
    "  fault.<kind>=off | fault.<kind>=nth:N[,times:N][,rate:PPM][,value:V][,command:0xNN]\n"
    "    kinds: interface-absent open-refused ioctl-failure close-failure short-reply\n"
    "           ack-byte bad-crc bad-header message-code write-dropped flash-bit-flip\n"
    "numbers: decimal or 0x hexadecimal\n";

// Starts the override from what the EC reports now, so setting only the words keeps the text
// and the other way round.
void begin_override(sim::Machine& m) {
  if (m.registers.version_override != 0) return;
  sim::machine_reported_version(m, m.registers.version_words, m.registers.version_string);
  m.registers.version_override = 1;
}

bool set_fw_version(sim::Machine& m, const std::string& value, std::string& error) {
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

bool set_fw_string(sim::Machine& m, const std::string& value, std::string& error) {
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

bool reset_counters(sim::Machine& m, const std::string& value, std::string& error) {
  if (!value.empty() && value != "1") {
    error = "reset-counters takes no value";
    return false;
  }
  sim::machine_reset_counters(m);
  return true;
}

// The settings that are no single value of the field table.
struct Special {
  const char* key;
  bool (*set)(sim::Machine&, const std::string& value, std::string& error);
};

const Special kSpecialSettings[] = {
    {"fw-version", set_fw_version},
    {"fw-string", set_fw_string},
    {"reset-counters", reset_counters},
};

// device.<name>.<setting>
bool set_device_key(sim::Machine& m, const std::string& key, const std::string& value, std::string& error) {
  const size_t dot = key.find('.', 7);
  uint32_t device = 0;
  if (dot == std::string::npos || !simcli::parse_device(key.substr(7, dot - 7), device)) {
    error = "unknown device in '" + key + "' (battery0, battery1, battery2, touchpanel)";
    return false;
  }
  return simcli::set_device(m.devices[device], key, key.substr(dot + 1), value, error);
}

// fault.<kind>
bool set_fault_key(sim::Machine& m, const std::string& key, const std::string& value, std::string& error) {
  uint32_t kind = 0;
  if (!simcli::parse_fault(key.substr(6), kind)) {
    error = "unknown fault '" + key.substr(6) + "'";
    return false;
  }
  sim::FaultRule rule = {};
  if (!simcli::parse_fault_rule(value, rule, error)) return false;
  m.faults[kind] = rule;  // a new rule counts from zero
  return true;
}

bool apply(sim::Machine& m, const std::string& key, const std::string& value, std::string& error) {
  const simcli::Field* field = simcli::find_field(key);
  if (field != nullptr) return simcli::set_field(*field, m, value, error);
  for (const Special& special : kSpecialSettings) {
    if (key == special.key) return special.set(m, value, error);
  }
  if (key.compare(0, 7, "device.") == 0) return set_device_key(m, key, value, error);
  if (key.compare(0, 6, "fault.") == 0) return set_fault_key(m, key, value, error);
  error = "unknown key '" + key + "'";
  return false;
}

int run_set(const std::string& dir, const std::vector<std::string>& settings) {
  if (settings.empty()) {
    std::fprintf(stderr, "ulpmc-sim set: give at least one KEY=VALUE\n");
    return simcli::kExitBadInput;
  }
  sim::StateLock lock(dir);
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  if (!lock.held() || !sim::load_machine_locked(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim set: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  for (const std::string& setting : settings) {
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

}  // namespace

simcli::Command simcli::add_set_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("set", "change the machine (all or nothing)");
  app->footer(kKeys);
  auto settings = std::make_shared<std::vector<std::string>>();
  app->add_option("settings", *settings, "the changes")->type_name("KEY=VALUE");
  return {app, [settings](const std::string& dir) { return run_set(dir, *settings); }};
}
