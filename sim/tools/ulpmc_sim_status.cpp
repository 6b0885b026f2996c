// `ulpmc-sim status [--json]`: the machine for people and for tests. The JSON is built once from
// the machine, and the text is read from it, so the two always show the same values.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/sim_state.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

// Its members in the order they are added.
using Json = nlohmann::ordered_json;

// printf into a string (at most 511 characters).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Shows the stored machine as JSON or as aligned text. as_json gathers the machine's values into
// one ordered document; as_text builds the same document and lays out its members through this
// printf helper, which cuts longer results off, taking only the board label and the raw firmware
// text from the machine itself. A member renamed or retyped in as_json must be changed in the text
// functions too: their const lookups do not check for a missing key, and the small readers throw
// on a wrong type.
std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// What the EC reports as its version: the two words, and the 32-byte text up to its first zero.
std::string reported_version(const sim::Machine& m, uint16_t words[2]) {
  char text[sim::kVersionStringLength];
  sim::machine_reported_version(m, words, text);
  // A text that fills the buffer has no closing zero, so the length is bounded by the buffer's
  // size.
  return std::string(text, strnlen(text, sizeof text));
}

// The register's bytes as JSON text: each byte the character of that code (so the JSON, printed
// in ASCII, shows a byte above 0x7F as \u00XX).
std::string as_utf8(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and pass
    // the test below as ASCII.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9, the top two bits in the first byte and the low six
      // in the second. The raw byte could not stay, as the JSON library throws when it dumps
      // invalid UTF-8.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

uint32_t written_count(const sim::Machine& m) {
  uint32_t n = 0;
  // Asks about every address of the memory, so the count reflects the machine as it stands and no
  // running total has to be kept.
  for (uint32_t a = 0; a < sim::kMemorySize; ++a) n += sim::machine_byte_written(m, a) ? 1u : 0u;
  return n;
}

Json device_json(const sim::DeviceState& d) {
  // Absence wins: a device with present 0 and enabled 1 has the state "absent", while its
  // "enabled" member still says true.
  const char* state = d.present == 0 ? "absent" : d.enabled != 0 ? "enabled" : "disabled";
  return {{"present", d.present != 0},
          {"enabled", d.enabled != 0},
          {"state", state},
          {"disable_status", d.disable_status},
          {"enable_status", d.enable_status}};
}

Json fault_json(const sim::FaultRule& f) {
  // A rule needs nth or a rate to count as active; one set with only "times:3" is shown as
  // inactive. "fault.<kind>=off" zeroes both.
  return {{"active", f.nth != 0 || f.rate_ppm != 0},
          {"nth", f.nth},
          {"times", f.times},
          {"rate_ppm", f.rate_ppm},
          {"value", f.value},
          {"command", f.command},
          {"seen", f.seen},
          {"hits", f.hits}};
}

Json as_json(const sim::Machine& m) {
  const sim::AppRegisters& r = m.registers;
  const sim::BootloaderState& b = m.bsl;
  const sim::Counters& c = m.counters;
  uint16_t words[2];
  // Fills words as well, so it has to run before fw_version is built from them.
  const std::string text = reported_version(m, words);
  Json j = {{"board", simcli::board_name(m.board)},
            {"mode", m.mode == sim::kModeBootloader ? "bootloader" : "application"},
            {"handle_open", m.handle_open != 0}};
  // The two words become a JSON array, because a braced list turns into an object only when each
  // element is a pair that starts with a string.
  j["fw_version"] = {{"words", {words[0], words[1]}}, {"string", as_utf8(text)}, {"override", r.version_override != 0}};
  j["registers"] = {{"accessory_id", r.accessory_id},
                    {"charging_status", r.charging_status},
                    {"internal_soc", r.internal_soc},
                    {"external_soc", r.external_soc}};
  // The lock members are the inverse of the stored flags: unlocked 0 is shown as locked true.
  j["bootloader"] = {{"vendor", b.vendor},
                     {"ci", b.ci},
                     {"api", b.api},
                     {"pi", b.pi},
                     {"locked", b.unlocked == 0},
                     {"info_a_locked", b.info_a_unlocked == 0},
                     {"password", b.password_from_vectors != 0 ? "vectors" : "ff"},
                     {"reject_rule", b.reject_rule != 0},
                     {"vendor_version", b.vendor_version},
                     {"next_main_address", b.next_main_address},
                     {"pending_reply_bytes", b.reply_length}};
  j["counters"] = {{"exchanges", c.exchanges},           {"ioctls", c.ioctls},           {"bsl_entries", c.bsl_entries},
                   {"bsl_packets", c.bsl_packets},       {"resets", c.resets},           {"mass_erases", c.mass_erases},
                   {"blocks_written", c.blocks_written}, {"sleep_calls", c.sleep_calls}, {"slept_ms", c.slept_ms}};
  // Kept as the stored number, unlike handle_open or reject_rule, which become true or false; a
  // test that reads the JSON has to compare it with 1.
  j["elevated"] = m.elevated;
  j["clock"] = {
      {"mode", m.virtual_clock != 0 ? "virtual" : "real"}, {"slept_ms", c.slept_ms}, {"sleep_calls", c.sleep_calls}};
  j["rng_state"] = m.rng_state;
  for (uint32_t d = 0; d < sim::kDeviceCount; ++d) j["devices"][simcli::device_name(d)] = device_json(m.devices[d]);
  // The history in the order the events happened: the latest kSwitchHistorySize of them.
  Json& history = j["switch_history"] = {{"count", m.history_count}, {"events", Json::array()}};
  // The count keeps growing while the array holds only the latest events. With room for 8 and a
  // count of 10, first is 2, and the loop reads slots 2 to 7, then 0 and 1.
  const uint32_t first = m.history_count > sim::kSwitchHistorySize ? m.history_count - sim::kSwitchHistorySize : 0u;
  for (uint32_t i = first; i < m.history_count; ++i) {
    const sim::SwitchEvent& e = m.history[i % sim::kSwitchHistorySize];
    // history refers to a member inside j. An ordered_json object keeps its members in a vector,
    // so adding a key to j can move them and leave the reference dangling; finish with it before
    // the faults are added.
    history["events"].push_back(
        {{"device", simcli::device_name(e.device)}, {"enable", e.enable != 0}, {"status", e.status}});
  }
  for (uint32_t k = 0; k < sim::kFaultKindCount; ++k) j["faults"][simcli::fault_name(k)] = fault_json(m.faults[k]);
  j["written_bytes"] = written_count(m);
  return j;
}

// For values that fit an unsigned; the 64-bit slept_ms is read separately as uint64_t so that it
// is not cut.
unsigned number(const Json& value) { return value.get<unsigned>(); }
// Points into the string held by the document, so it is valid only while that document lives and
// is unchanged.
const char* word(const Json& value) { return value.get_ref<const std::string&>().c_str(); }
bool yes(const Json& value) { return value.get<bool>(); }
const char* locked(const Json& value) { return yes(value) ? "locked" : "unlocked"; }

// The devices, the switch history and the faults that are on or have fired.
std::string devices_and_faults_text(const Json& j) {
  std::string t = "devices:\n";
  for (const auto& [name, d] : j["devices"].items()) {
    const int disable = d["disable_status"].get<int>();
    const int enable = d["enable_status"].get<int>();
    t += format("  %-11s %s", name.c_str(), word(d["state"]));
    // Shown only when one of them is not 0, which keeps the line short for a device with default
    // results.
    if (disable != 0 || enable != 0) t += format(" (disable gives %d, enable gives %d)", disable, enable);
    t += "\n";
  }
  const Json& history = j["switch_history"];
  t += format("switch history (%u):\n", number(history["count"]));
  // The number before the first event kept: a count of 10 with 8 events starts at 2, and the
  // increment in the loop prints 3 to 10, so numbers stay true after old events drop out.
  unsigned n = number(history["count"]) - static_cast<unsigned>(history["events"].size());
  for (const Json& e : history["events"]) {
    t += format("  %u: %s %s -> %d\n", ++n, yes(e["enable"]) ? "enable" : "disable", word(e["device"]),
                e["status"].get<int>());
  }
  t += "faults:\n";
  bool any = false;
  for (const auto& [name, f] : j["faults"].items()) {
    // A rule that is no longer active but has hits is still listed, marked "(off)". Setting a
    // fault to off replaces the rule and its hits, so that one disappears.
    if (!yes(f["active"]) && number(f["hits"]) == 0) continue;
    any = true;
    // Command 0 is worded as "any" in the text only; the JSON keeps the 0.
    const std::string command =
        number(f["command"]) == 0 ? std::string("command any") : format("command 0x%02X", number(f["command"]));
    t += format("  %-16s nth %u, times %u, rate %u ppm, value %u, %s; seen %u, hits %u%s\n", name.c_str(),
                number(f["nth"]), number(f["times"]), number(f["rate_ppm"]), number(f["value"]), command.c_str(),
                number(f["seen"]), number(f["hits"]), yes(f["active"]) ? "" : " (off)");
  }
  return any ? t : t + "  none\n";
}

std::string as_text(const sim::Machine& m) {
  const Json j = as_json(m);
  const Json& fw = j["fw_version"];
  const Json& r = j["registers"];
  const Json& b = j["bootloader"];
  const Json& c = j["counters"];
  uint16_t words[2];
  // The text shows the register's own bytes, which the JSON holds as characters.
  const std::string version_text = reported_version(m, words);
  // Uses the label, while the JSON's "board" holds the short name that parse_board accepts, so the
  // two outputs can differ here.
  std::string t = format("board:       %s\n", simcli::board_label(m.board));
  t += format("mode:        %s%s\n", word(j["mode"]), yes(j["handle_open"]) ? " (an EC handle is open)" : "");
  t += format("firmware:    %04u_%04u \"%s\"%s\n", number(fw["words"][0]), number(fw["words"][1]), version_text.c_str(),
              yes(fw["override"]) ? " (override)" : "");
  t += format("registers:   accessory-id 0x%04X, charging-status 0x%04X, internal-soc %u, external-soc %u\n",
              number(r["accessory_id"]), number(r["charging_status"]), number(r["internal_soc"]),
              number(r["external_soc"]));
  t += format(
      "bootloader:  version %02X.%02X.%02X.%02X, %s, info A %s, password %s, reject rule %s, vendor version %u, next "
      "main address 0x%04X, reply pending %u bytes\n",
      number(b["vendor"]), number(b["ci"]), number(b["api"]), number(b["pi"]), locked(b["locked"]),
      locked(b["info_a_locked"]), word(b["password"]), yes(b["reject_rule"]) ? "on" : "off",
      number(b["vendor_version"]), number(b["next_main_address"]), number(b["pending_reply_bytes"]));
  // PRIu64 has to go with the uint64_t argument; a plain %u would read the variable arguments
  // wrongly.
  t += format("clock:       %s, slept %" PRIu64 " ms in %u calls, rng state %u\n", word(j["clock"]["mode"]),
              c["slept_ms"].get<uint64_t>(), number(c["sleep_calls"]), number(j["rng_state"]));
  t += format(
      "counters:    %u exchanges, %u ioctls, %u bootloader entries, %u packets, %u resets, %u mass erases, %u blocks "
      "written\n",
      number(c["exchanges"]), number(c["ioctls"]), number(c["bsl_entries"]), number(c["bsl_packets"]),
      number(c["resets"]), number(c["mass_erases"]), number(c["blocks_written"]));
  t += format("programmed:  %u bytes\n", number(j["written_bytes"]));
  return t + devices_and_faults_text(j);
}

int run_status(const std::string& dir, bool json) {
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  if (!sim::load_machine(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim status: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  const std::string out = json ? as_json(*machine).dump(2, ' ', true) + "\n" : as_text(*machine);
  // Written by length and not as a printf pattern, so a percent sign in the firmware text is
  // printed as it is.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return simcli::kExitOk;
}

}  // namespace

simcli::Command simcli::add_status_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("status", "show the machine");
  // Parsing stores the flag through a reference to this bool, and the command's function reads it
  // later, so both share it through the pointer.
  auto json = std::make_shared<bool>(false);
  app->add_flag("--json", *json, "as JSON");
  return {app, [json](const std::string& dir) { return run_status(dir, *json); }};
}
