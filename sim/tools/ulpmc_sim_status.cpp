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

// The register's bytes as JSON text: each byte the character of that code (so the JSON, printed
// in ASCII, shows a byte above 0x7F as \u00XX).
std::string as_utf8(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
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

simcli::Json as_json(const sim::Machine& m) {
  const sim::Counters& c = m.counters;
  simcli::Json j = {{"board", simcli::board_name(m.board)}};
  simcli::add_json(simcli::kModeField, m, j);
  simcli::add_json(simcli::kHandleOpenField, m, j);
  uint16_t words[2];
  char text[sim::kVersionStringLength];
  sim::machine_reported_version(m, words, text);
  j["fw_version"] = {{"words", {words[0], words[1]}},
                     {"string", as_utf8(register_text(text))},
                     {"override", m.registers.version_override != 0}};
  simcli::add_group_json(simcli::kRegisterFields, m, j["registers"]);
  simcli::add_group_json(simcli::kBootloaderVersionFields, m, j["bootloader"]);
  simcli::add_group_json(simcli::kBootloaderStateFields, m, j["bootloader"]);
  for (const Counter& counter : kCounters) j["counters"][counter.json_name] = counter.get(c);
  simcli::add_json(simcli::kElevatedField, m, j);
  simcli::add_json(simcli::kClockField, m, j["clock"]);
  j["clock"]["slept_ms"] = c.slept_ms;
  j["clock"]["sleep_calls"] = c.sleep_calls;
  simcli::add_json(simcli::kSeedField, m, j);
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d)
    j["devices"][simcli::device_name(d)] = simcli::device_json(m.devices[d]);
  simcli::Json& history = j["switch_history"] = {{"count", m.history_count}, {"events", simcli::Json::array()}};
  for (uint32_t i = history_first(m); i < m.history_count; ++i) {
    const sim::SwitchEvent& e = m.history[i % sim::kSwitchHistorySize];
    history["events"].push_back(
        {{"device", simcli::device_name(e.device)}, {"enable", e.enable != 0}, {"status", e.status}});
  }
  for (uint32_t k = 0; k < sim::kFaultKindCount; ++k)
    j["faults"][simcli::fault_name(k)] = simcli::fault_json(m.faults[k]);
  j["written_bytes"] = written_count(m);
  return j;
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

int run_status(const std::string& dir, bool json) {
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  if (!sim::load_machine(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim status: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  const std::string out = json ? as_json(*machine).dump(2, ' ', true) + "\n" : as_text(*machine);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return simcli::kExitOk;
}

}  // namespace

simcli::Command simcli::add_status_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("status", "show the machine");
  auto json = std::make_shared<bool>(false);
  app->add_flag("--json", *json, "as JSON");
  return {app, [json](const std::string& dir) { return run_status(dir, *json); }};
}
