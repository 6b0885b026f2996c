// `ulpmc-sim status [--json]`: the machine for people and for tests. The values `set` changes
// show through the field table (ulpmc_sim_fields.h), in the text and in the JSON alike.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "host/sim_state.h"
#include "tools/ulpmc_sim_commands.h"
#include "tools/ulpmc_sim_fields.h"

namespace {

using simcli::format;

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

uint32_t written_count(const sim::Machine& m) {
  uint32_t n = 0;
  for (uint32_t a = 0; a < sim::kMemorySize; ++a) n += sim::machine_byte_written(m, a) ? 1u : 0u;
  return n;
}

// Index range of the history in the order the events happened.
uint32_t history_first(const sim::Machine& m) {
  return m.history_count > sim::kSwitchHistorySize ? m.history_count - sim::kSwitchHistorySize : 0u;
}

// The counters, with the noun the text gives each; the clock's two are shown with the clock.
struct Counter {
  const char* json_name;
  const char* text_format;  // nullptr: not on the counters line
  uint64_t (*get)(const sim::Counters&);
};

const Counter kCounters[] = {
    {"exchanges", "%" PRIu64 " exchanges", [](const sim::Counters& c) -> uint64_t { return c.exchanges; }},
    {"ioctls", "%" PRIu64 " ioctls", [](const sim::Counters& c) -> uint64_t { return c.ioctls; }},
    {"bsl_entries", "%" PRIu64 " bootloader entries", [](const sim::Counters& c) -> uint64_t { return c.bsl_entries; }},
    {"bsl_packets", "%" PRIu64 " packets", [](const sim::Counters& c) -> uint64_t { return c.bsl_packets; }},
    {"resets", "%" PRIu64 " resets", [](const sim::Counters& c) -> uint64_t { return c.resets; }},
    {"mass_erases", "%" PRIu64 " mass erases", [](const sim::Counters& c) -> uint64_t { return c.mass_erases; }},
    {"blocks_written", "%" PRIu64 " blocks written",
     [](const sim::Counters& c) -> uint64_t { return c.blocks_written; }},
    {"sleep_calls", nullptr, [](const sim::Counters& c) -> uint64_t { return c.sleep_calls; }},
    {"slept_ms", nullptr, [](const sim::Counters& c) -> uint64_t { return c.slept_ms; }},
};

std::string counters_text(const sim::Counters& c) {
  std::string text;
  for (const Counter& counter : kCounters) {
    if (counter.text_format == nullptr) continue;
    text += (text.empty() ? "" : ", ") + format(counter.text_format, counter.get(c));
  }
  return text;
}

std::string counters_json(const sim::Counters& c) {
  std::string json;
  for (const Counter& counter : kCounters) {
    json += (json.empty() ? "" : ", ") + format("\"%s\": %" PRIu64, counter.json_name, counter.get(c));
  }
  return json;
}

std::string firmware_json(const sim::Machine& m) {
  uint16_t words[2];
  char text[sim::kVersionStringLength];
  sim::machine_reported_version(m, words, text);
  return format("{\"words\": [%u, %u], \"string\": %s, \"override\": %s}", static_cast<unsigned>(words[0]),
                static_cast<unsigned>(words[1]), json_string(register_text(text)).c_str(),
                m.registers.version_override != 0 ? "true" : "false");
}

std::string devices_and_history_json(const sim::Machine& m) {
  std::string j = "  \"devices\": {";
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
    j += format("%s\n    \"%s\": ", d == 0 ? "" : ",", simcli::device_name(d)) + simcli::device_json(m.devices[d]);
  }
  j += "\n  },\n";
  j += format("  \"switch_history\": {\"count\": %u, \"events\": [", static_cast<unsigned>(m.history_count));
  for (uint32_t i = history_first(m); i < m.history_count; ++i) {
    const sim::SwitchEvent& e = m.history[i % sim::kSwitchHistorySize];
    j += format("%s\n    {\"device\": \"%s\", \"enable\": %s, \"status\": %d}", i == history_first(m) ? "" : ",",
                simcli::device_name(e.device), e.enable != 0 ? "true" : "false", static_cast<int>(e.status));
  }
  j += m.history_count != 0 ? "\n  ]},\n" : "]},\n";
  return j;
}

std::string faults_json(const sim::Machine& m) {
  std::string j = "  \"faults\": {";
  for (uint32_t k = 0; k < sim::kFaultKindCount; ++k) {
    j += format("%s\n    \"%s\": ", k == 0 ? "" : ",", simcli::fault_name(k)) + simcli::fault_json(m.faults[k]);
  }
  return j + "\n  },\n";
}

std::string as_json(const sim::Machine& m) {
  const sim::Counters& c = m.counters;
  std::string j = "{\n";
  j += format("  \"board\": \"%s\",\n", simcli::board_name(m.board));
  j += "  " + simcli::field_json(simcli::kModeField, m) + ",\n";
  j += "  " + simcli::field_json(simcli::kHandleOpenField, m) + ",\n";
  j += "  \"fw_version\": " + firmware_json(m) + ",\n";
  j += "  \"registers\": {" + simcli::group_json(simcli::kRegisterFields, m) + "},\n";
  j += "  \"bootloader\": {" + simcli::group_json(simcli::kBootloaderVersionFields, m) + ", " +
       simcli::group_json(simcli::kBootloaderStateFields, m) + "},\n";
  j += "  \"counters\": {" + counters_json(c) + "},\n";
  j += "  " + simcli::field_json(simcli::kElevatedField, m) + ",\n";
  j += "  \"clock\": {" + simcli::field_json(simcli::kClockField, m) +
       format(", \"slept_ms\": %" PRIu64 ", \"sleep_calls\": %u},\n", c.slept_ms, static_cast<unsigned>(c.sleep_calls));
  j += "  " + simcli::field_json(simcli::kSeedField, m) + ",\n";
  j += devices_and_history_json(m);
  j += faults_json(m);
  j += format("  \"written_bytes\": %u\n", static_cast<unsigned>(written_count(m)));
  return j + "}\n";
}

std::string firmware_text(const sim::Machine& m) {
  uint16_t words[2];
  char text[sim::kVersionStringLength];
  sim::machine_reported_version(m, words, text);
  return format("%04u_%04u \"%s\"%s", static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]),
                register_text(text).c_str(), m.registers.version_override != 0 ? " (override)" : "");
}

std::string devices_and_history_text(const sim::Machine& m) {
  std::string t = "devices:\n";
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d) {
    t += format("  %-11s ", simcli::device_name(d)) + simcli::device_text(m.devices[d]) + "\n";
  }
  t += format("switch history (%u):\n", static_cast<unsigned>(m.history_count));
  for (uint32_t i = history_first(m); i < m.history_count; ++i) {
    const sim::SwitchEvent& e = m.history[i % sim::kSwitchHistorySize];
    t += format("  %u: %s %s -> %d\n", static_cast<unsigned>(i + 1), e.enable != 0 ? "enable" : "disable",
                simcli::device_name(e.device), static_cast<int>(e.status));
  }
  return t;
}

// The faults that are on or have fired.
std::string faults_text(const sim::Machine& m) {
  std::string t = "faults:\n";
  bool any = false;
  for (uint32_t k = 0; k < sim::kFaultKindCount; ++k) {
    const sim::FaultRule& f = m.faults[k];
    if (!simcli::fault_active(f) && f.hits == 0) continue;
    any = true;
    t += format("  %-16s ", simcli::fault_name(k)) + simcli::fault_text(f) + "\n";
  }
  return any ? t : t + "  none\n";
}

std::string as_text(const sim::Machine& m) {
  const sim::Counters& c = m.counters;
  std::string t;
  t += format("board:       %s\n", simcli::board_label(m.board));
  t += "mode:        " + simcli::field_text(simcli::kModeField, m) + simcli::field_text(simcli::kHandleOpenField, m) +
       "\n";
  t += "firmware:    " + firmware_text(m) + "\n";
  t += "registers:   " + simcli::group_text(simcli::kRegisterFields, m, ", ") + "\n";
  t += "bootloader:  version " + simcli::group_text(simcli::kBootloaderVersionFields, m, ".") + ", " +
       simcli::group_text(simcli::kBootloaderStateFields, m, ", ") + "\n";
  t += "clock:       " + simcli::field_text(simcli::kClockField, m) +
       format(", slept %" PRIu64 " ms in %u calls, ", c.slept_ms, static_cast<unsigned>(c.sleep_calls)) +
       simcli::field_text(simcli::kSeedField, m) + "\n";
  t += "counters:    " + counters_text(c) + "\n";
  t += format("programmed:  %u bytes\n", static_cast<unsigned>(written_count(m)));
  t += devices_and_history_text(m);
  return t + faults_text(m);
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
