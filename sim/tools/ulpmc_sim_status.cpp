// `ulpmc-sim status [--json]`: the machine for people and for tests.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "host/sim_state.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// The 32-byte register text up to its first zero byte.
std::string register_text(const char* text) {
  std::string out;
  for (uint32_t i = 0; i < sim::kVersionStringLength && text[i] != '\0'; ++i) out += text[i];
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += format("\\u%04x", static_cast<unsigned>(byte));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* mode_name(uint32_t mode) { return mode == sim::kModeBootloader ? "bootloader" : "application"; }

uint32_t written_count(const sim::Machine& m) {
  uint32_t n = 0;
  for (uint32_t a = 0; a < sim::kMemorySize; ++a) n += sim::machine_byte_written(m, a) ? 1u : 0u;
  return n;
}

bool fault_active(const sim::FaultRule& rule) { return rule.nth != 0 || rule.rate_ppm != 0; }

// Index range of the history in the order the events happened.
uint32_t history_first(const sim::Machine& m) {
  return m.history_count > sim::kSwitchHistorySize ? m.history_count - sim::kSwitchHistorySize : 0u;
}

std::string as_json(const sim::Machine& m) {
  uint16_t words[2];
  char text[sim::kVersionStringLength];
  sim::machine_reported_version(m, words, text);
  const sim::Counters& c = m.counters;
  std::string j = "{\n";
  j += format("  \"board\": \"%s\",\n", simcli::board_name(m.board));
  j += format("  \"mode\": \"%s\",\n", mode_name(m.mode));
  j += format("  \"handle_open\": %s,\n", m.handle_open != 0 ? "true" : "false");
  j += format("  \"fw_version\": {\"words\": [%u, %u], \"string\": %s, \"override\": %s},\n",
              static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]),
              json_string(register_text(text)).c_str(), m.registers.version_override != 0 ? "true" : "false");
  j += format(
      "  \"registers\": {\"accessory_id\": %u, \"charging_status\": %u, \"internal_soc\": %u, "
      "\"external_soc\": %u},\n",
      static_cast<unsigned>(m.registers.accessory_id), static_cast<unsigned>(m.registers.charging_status),
      static_cast<unsigned>(m.registers.internal_soc), static_cast<unsigned>(m.registers.external_soc));
  j += format(
      "  \"bootloader\": {\"vendor\": %u, \"ci\": %u, \"api\": %u, \"pi\": %u, \"locked\": %s, "
      "\"info_a_locked\": %s, \"password\": \"%s\", \"reject_rule\": %s, \"vendor_version\": %u, "
      "\"next_main_address\": %u, \"pending_reply_bytes\": %u},\n",
      static_cast<unsigned>(m.bsl.vendor), static_cast<unsigned>(m.bsl.ci), static_cast<unsigned>(m.bsl.api),
      static_cast<unsigned>(m.bsl.pi), m.bsl.unlocked != 0 ? "false" : "true",
      m.bsl.info_a_unlocked != 0 ? "false" : "true", m.bsl.password_from_vectors != 0 ? "vectors" : "ff",
      m.bsl.reject_rule != 0 ? "true" : "false", static_cast<unsigned>(m.bsl.vendor_version),
      static_cast<unsigned>(m.bsl.next_main_address), static_cast<unsigned>(m.bsl.reply_length));
  j += format(
      "  \"counters\": {\"exchanges\": %u, \"ioctls\": %u, \"bsl_entries\": %u, "
      "\"bsl_packets\": %u, \"resets\": %u, \"mass_erases\": %u, \"blocks_written\": %u, "
      "\"sleep_calls\": %u, \"slept_ms\": %" PRIu64 "},\n",
      static_cast<unsigned>(c.exchanges), static_cast<unsigned>(c.ioctls), static_cast<unsigned>(c.bsl_entries),
      static_cast<unsigned>(c.bsl_packets), static_cast<unsigned>(c.resets), static_cast<unsigned>(c.mass_erases),
      static_cast<unsigned>(c.blocks_written), static_cast<unsigned>(c.sleep_calls), c.slept_ms);
  j += format("  \"elevated\": %u,\n", m.elevated);
  j += format("  \"clock\": {\"mode\": \"%s\", \"slept_ms\": %" PRIu64 ", \"sleep_calls\": %u},\n",
              m.virtual_clock != 0 ? "virtual" : "real", c.slept_ms, static_cast<unsigned>(c.sleep_calls));
  j += format("  \"rng_state\": %u,\n", static_cast<unsigned>(m.rng_state));
  j += "  \"devices\": {";
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
    const sim::DeviceState& s = m.devices[d];
    j += format(
        "%s\n    \"%s\": {\"present\": %s, \"enabled\": %s, \"state\": \"%s\", "
        "\"disable_status\": %d, \"enable_status\": %d}",
        d == 0 ? "" : ",", simcli::device_name(d), s.present != 0 ? "true" : "false", s.enabled != 0 ? "true" : "false",
        s.present == 0 ? "absent" : (s.enabled != 0 ? "enabled" : "disabled"), static_cast<int>(s.disable_status),
        static_cast<int>(s.enable_status));
  }
  j += "\n  },\n";
  j += format("  \"switch_history\": {\"count\": %u, \"events\": [", static_cast<unsigned>(m.history_count));
  for (uint32_t i = history_first(m); i < m.history_count; ++i) {
    const sim::SwitchEvent& e = m.history[i % sim::kSwitchHistorySize];
    j += format("%s\n    {\"device\": \"%s\", \"enable\": %s, \"status\": %d}", i == history_first(m) ? "" : ",",
                simcli::device_name(e.device), e.enable != 0 ? "true" : "false", static_cast<int>(e.status));
  }
  j += m.history_count != 0 ? "\n  ]},\n" : "]},\n";
  j += "  \"faults\": {";
  for (uint32_t k = 0; k < sim::kFaultKindCount; ++k) {
    const sim::FaultRule& f = m.faults[k];
    j += format(
        "%s\n    \"%s\": {\"active\": %s, \"nth\": %u, \"times\": %u, \"rate_ppm\": %u, "
        "\"value\": %u, \"command\": %u, \"seen\": %u, \"hits\": %u}",
        k == 0 ? "" : ",", simcli::fault_name(k), fault_active(f) ? "true" : "false", static_cast<unsigned>(f.nth),
        static_cast<unsigned>(f.times), static_cast<unsigned>(f.rate_ppm), static_cast<unsigned>(f.value),
        static_cast<unsigned>(f.command), static_cast<unsigned>(f.seen), static_cast<unsigned>(f.hits));
  }
  j += "\n  },\n";
  j += format("  \"written_bytes\": %u\n", static_cast<unsigned>(written_count(m)));
  j += "}\n";
  return j;
}

std::string as_text(const sim::Machine& m) {
  uint16_t words[2];
  char text[sim::kVersionStringLength];
  sim::machine_reported_version(m, words, text);
  const sim::Counters& c = m.counters;
  std::string t;
  t += format("board:       %s\n", simcli::board_label(m.board));
  t += format("mode:        %s%s\n", mode_name(m.mode), m.handle_open != 0 ? " (an EC handle is open)" : "");
  t += format("firmware:    %04u_%04u \"%s\"%s\n", static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]),
              register_text(text).c_str(), m.registers.version_override != 0 ? " (override)" : "");
  t += format(
      "registers:   accessory-id 0x%04X, charging-status 0x%04X, internal-soc %u, "
      "external-soc %u\n",
      static_cast<unsigned>(m.registers.accessory_id), static_cast<unsigned>(m.registers.charging_status),
      static_cast<unsigned>(m.registers.internal_soc), static_cast<unsigned>(m.registers.external_soc));
  t += format(
      "bootloader:  version %02X.%02X.%02X.%02X, %s, info A %s, password %s, reject rule %s, "
      "vendor version %u, next main address 0x%04X, reply pending %u bytes\n",
      static_cast<unsigned>(m.bsl.vendor), static_cast<unsigned>(m.bsl.ci), static_cast<unsigned>(m.bsl.api),
      static_cast<unsigned>(m.bsl.pi), m.bsl.unlocked != 0 ? "unlocked" : "locked",
      m.bsl.info_a_unlocked != 0 ? "unlocked" : "locked", m.bsl.password_from_vectors != 0 ? "vectors" : "ff",
      m.bsl.reject_rule != 0 ? "on" : "off", static_cast<unsigned>(m.bsl.vendor_version),
      static_cast<unsigned>(m.bsl.next_main_address), static_cast<unsigned>(m.bsl.reply_length));
  t += format("clock:       %s, slept %" PRIu64 " ms in %u calls, rng state %u\n",
              m.virtual_clock != 0 ? "virtual" : "real", c.slept_ms, static_cast<unsigned>(c.sleep_calls),
              static_cast<unsigned>(m.rng_state));
  t += format(
      "counters:    %u exchanges, %u ioctls, %u bootloader entries, %u packets, %u resets, "
      "%u mass erases, %u blocks written\n",
      static_cast<unsigned>(c.exchanges), static_cast<unsigned>(c.ioctls), static_cast<unsigned>(c.bsl_entries),
      static_cast<unsigned>(c.bsl_packets), static_cast<unsigned>(c.resets), static_cast<unsigned>(c.mass_erases),
      static_cast<unsigned>(c.blocks_written));
  t += format("programmed:  %u bytes\n", static_cast<unsigned>(written_count(m)));
  t += "devices:\n";
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
    const sim::DeviceState& s = m.devices[d];
    t += format("  %-11s %s", simcli::device_name(d),
                s.present == 0 ? "absent" : (s.enabled != 0 ? "enabled" : "disabled"));
    if (s.disable_status != 0 || s.enable_status != 0) {
      t += format(" (disable gives %d, enable gives %d)", static_cast<int>(s.disable_status),
                  static_cast<int>(s.enable_status));
    }
    t += "\n";
  }
  t += format("switch history (%u):\n", static_cast<unsigned>(m.history_count));
  for (uint32_t i = history_first(m); i < m.history_count; ++i) {
    const sim::SwitchEvent& e = m.history[i % sim::kSwitchHistorySize];
    t += format("  %u: %s %s -> %d\n", static_cast<unsigned>(i + 1), e.enable != 0 ? "enable" : "disable",
                simcli::device_name(e.device), static_cast<int>(e.status));
  }
  t += "faults:\n";
  bool any = false;
  for (uint32_t k = 0; k < sim::kFaultKindCount; ++k) {
    const sim::FaultRule& f = m.faults[k];
    if (!fault_active(f) && f.hits == 0) continue;
    any = true;
    t += format("  %-16s nth %u, times %u, rate %u ppm, value %u, command ", simcli::fault_name(k),
                static_cast<unsigned>(f.nth), static_cast<unsigned>(f.times), static_cast<unsigned>(f.rate_ppm),
                static_cast<unsigned>(f.value));
    t += f.command != 0 ? format("0x%02X", static_cast<unsigned>(f.command)) : std::string("any");
    t += format("; seen %u, hits %u%s\n", static_cast<unsigned>(f.seen), static_cast<unsigned>(f.hits),
                fault_active(f) ? "" : " (off)");
  }
  if (!any) t += "  none\n";
  return t;
}

}  // namespace

int run_status_command(const std::string& dir, int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "ulpmc-sim status: unknown option '%s'\n", argv[i]);
      return simcli::kExitBadInput;
    }
  }
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  if (!sim::load_machine(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim status: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  const std::string out = json ? as_json(*machine) : as_text(*machine);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return simcli::kExitOk;
}
