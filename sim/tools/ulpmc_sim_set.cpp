// `ulpmc-sim set KEY=VALUE ...`: every setting is checked before anything is saved, so a bad
// one leaves the machine as it was. Each setting returns the reason it refuses a value, or "".
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/sim_state.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

using sim::Machine;

// Applies KEY=VALUE changes to the stored machine. Each argument is split at its first equals sign
// and routed by key, either to a table of simple settings or to handlers for the version override,
// devices, faults and counters. Changes go into the held machine one after another, so a later one
// sees the effect of an earlier one, and save is called once, after the last has succeeded; a
// refusal returns before that call. This help text is kept by hand and has to follow the keys the
// handlers accept.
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

// The cast drops higher bits, so the table's max has to keep values within 0xFF before they get
// here; as_word relies on 0xFFFF in the same way.
uint8_t as_byte(uint32_t value) { return static_cast<uint8_t>(value); }
uint16_t as_word(uint32_t value) { return static_cast<uint16_t>(value); }

// A KEY that sets one value of the machine: one of two words (for 0 and 1), else a number up to
// `max`.
struct Setting {
  // Compared with the whole key, so the names must be unique: apply takes the first match.
  const char* key;
  const char* words[2];  // nullptr: a number
  // Inclusive, and used only for numbers; a setting with words accepts exactly those two.
  uint32_t max;
  const char* refusal;  // nullptr: "'KEY' takes a number from 0 to MAX"
  // Gets a value that has already been checked: 0 or 1 for words, otherwise at most max. The
  // lambdas below must capture nothing to convert to this plain function pointer.
  void (*put)(Machine&, uint32_t);
};

// Empty braces for words leave both pointers null, which is what marks a setting as a number.
const Setting kSettings[] = {
    // The vendor's own checks come with a vendor byte other than 0.
    {"vendor",
     {},
     2,
     "vendor takes 0, 1 or 2",
     [](Machine& m, uint32_t v) {
       m.bsl.vendor = as_byte(v);
       // Overwrites the reject rule too, so order counts: "vendor=1 reject-rule=off" ends with it
       // off, the reverse order with it on.
       m.bsl.reject_rule = v != 0 ? 1u : 0u;
     }},
    {"ci", {}, 0xFFu, nullptr, [](Machine& m, uint32_t v) { m.bsl.ci = as_byte(v); }},
    {"api", {}, 0xFFu, nullptr, [](Machine& m, uint32_t v) { m.bsl.api = as_byte(v); }},
    {"pi", {}, 0xFFu, nullptr, [](Machine& m, uint32_t v) { m.bsl.pi = as_byte(v); }},
    {"password",
     {"ff", "vectors"},
     1,
     "password takes ff or vectors",
     [](Machine& m, uint32_t v) { m.bsl.password_from_vectors = v; }},
    {"reject-rule",
     {"off", "on"},
     1,
     "reject-rule takes on or off",
     [](Machine& m, uint32_t v) { m.bsl.reject_rule = v; }},
    // A mode set by hand starts the bootloader's session afresh: locked, nothing pending.
    {"mode",
     {"application", "bootloader"},
     1,
     "mode takes application or bootloader",
     [](Machine& m, uint32_t v) {
       m.mode = v != 0 ? sim::kModeBootloader : sim::kModeApplication;
       m.bsl.unlocked = 0;
       m.bsl.info_a_unlocked = 0;
       m.bsl.reply_length = 0;
     }},
    {"handle-open",
     {},
     0,
     "handle-open can only be set to 0 (releases a handle left by a crashed process)",
     [](Machine& m, uint32_t) {
       // The max of 0 lets only the value 0 through, so the parameter has no use here. The
       // exchange_faults field is cleared along with the handle.
       m.handle_open = 0;
       m.exchange_faults = 0;
     }},
    {"accessory-id", {}, 0xFFFFu, nullptr, [](Machine& m, uint32_t v) { m.registers.accessory_id = as_word(v); }},
    {"charging-status", {}, 0xFFFFu, nullptr, [](Machine& m, uint32_t v) { m.registers.charging_status = as_word(v); }},
    {"internal-soc", {}, 0xFFFFu, nullptr, [](Machine& m, uint32_t v) { m.registers.internal_soc = as_word(v); }},
    {"external-soc", {}, 0xFFFFu, nullptr, [](Machine& m, uint32_t v) { m.registers.external_soc = as_word(v); }},
    {"clock",
     {"real", "virtual"},
     1,
     "clock takes virtual or real",
     [](Machine& m, uint32_t v) { m.virtual_clock = v; }},
    {"seed",
     {},
     0xFFFFFFFFu,
     "seed takes a number from 0 to 4294967295",
     [](Machine& m, uint32_t v) { m.rng_state = v; }},
    {"elevated", {}, 1, "elevated takes 1 (administrator rights) or 0", [](Machine& m, uint32_t v) { m.elevated = v; }},
};

// Checks the value completely before calling put, so a refused value does not touch the machine.
std::string set_value(const Setting& setting, Machine& m, const std::string& value) {
  uint32_t number = 0;
  const bool words = setting.words[0] != nullptr;
  // Reads as one choice: with words, the value is bad if it equals neither; without, it is bad if
  // it does not parse within max.
  if (words ? value != setting.words[0] && value != setting.words[1]
            : !simcli::parse_number(value, setting.max, number)) {
    if (setting.refusal != nullptr) return setting.refusal;
    return "'" + std::string(setting.key) + "' takes a number from 0 to " + std::to_string(setting.max);
  }
  // The position of the word is the number stored: "mode=bootloader" matches words[1] and passes
  // 1, "mode=application" passes 0.
  setting.put(m, words ? (value == setting.words[1] ? 1u : 0u) : number);
  return "";
}

// Starts the override from what the EC reports now, so setting only the words keeps the text
// and the other way round.
void begin_override(Machine& m) {
  // With an override already on, the stored words and text are kept: "fw-version=1.2 fw-string=X"
  // must not lose the 1.2 when the second setting comes.
  if (m.registers.version_override != 0) return;
  sim::machine_reported_version(m, m.registers.version_words, m.registers.version_string);
  // Set after the read, so the starting values are taken while the override is still off.
  m.registers.version_override = 1;
}

std::string set_fw_version(Machine& m, const std::string& value) {
  if (value == "image") {
    // One flag covers both words and text, so "image" on either key ends the whole override. The
    // stored values stay behind, but begin_override replaces them before they are used again.
    m.registers.version_override = 0;
    return "";
  }
  uint16_t major = 0;
  uint16_t minor = 0;
  if (!simcli::parse_version(value, major, minor)) return "fw-version takes W1.W2 (words 0 to 65535) or image";
  // Has to come before the words are stored, as it fills both words and text and would overwrite
  // them.
  begin_override(m);
  m.registers.version_words[0] = major;
  m.registers.version_words[1] = minor;
  return "";
}

std::string set_fw_string(Machine& m, const std::string& value) {
  if (value == "image") {
    m.registers.version_override = 0;
    return "";
  }
  // Checked before begin_override, so a text that is too long does not switch the override on, and
  // the memcpy below stays within the limit.
  if (value.size() > sim::kVersionStringLength) return "fw-string is longer than 32 characters";
  begin_override(m);
  // Clears the whole field first; otherwise a shorter text would keep the tail of the one before.
  std::memset(m.registers.version_string, 0, sizeof m.registers.version_string);
  std::memcpy(m.registers.version_string, value.data(), value.size());
  return "";
}

// device.<name>.<setting>
std::string set_device(Machine& m, const std::string& key, const std::string& value) {
  // 7 is the length of "device.". In "device.battery1.present" the search from there finds the dot
  // at 15, so the name is the 8 characters from 7 and the setting starts at 16.
  const size_t dot = key.find('.', 7);
  uint32_t device = 0;
  if (dot == std::string::npos || !simcli::parse_device(key.substr(7, dot - 7), device)) {
    return "unknown device in '" + key + "' (battery0, battery1, battery2, touchpanel)";
  }
  sim::DeviceState& d = m.devices[device];
  const std::string setting = key.substr(dot + 1);
  uint32_t number = 0;
  int32_t status = 0;
  if (setting == "present" || setting == "enabled") {
    if (!simcli::parse_number(value, 1, number)) return "'" + key + "' takes 0 or 1";
    (setting == "present" ? d.present : d.enabled) = number;
  } else if (setting == "disable-status" || setting == "enable-status") {
    // PnpSwitch.exe's exit status, signed.
    if (!simcli::parse_signed(value, status)) return "'" + key + "' takes a number";
    (setting == "disable-status" ? d.disable_status : d.enable_status) = status;
  } else if (setting == "enable-refusals") {
    if (!simcli::parse_number(value, 1000000u, number)) return "'" + key + "' takes a count";
    d.enable_refusals = number;
  } else {
    return "unknown device setting '" + key + "' (present, enabled, disable-status, enable-status, enable-refusals)";
  }
  return "";
}

// One SETTING:N of a fault's rule.
std::string set_rule_part(sim::FaultRule& rule, const std::string& part) {
  // Each entry points to the FaultRule member it fills, so one loop can check and store any of the
  // settings; a new setting needs only an entry here and a word in the messages.
  static const struct {
    const char* name;
    uint32_t max;
    uint32_t sim::FaultRule::*member;
  } kParts[] = {
      {"nth", 0xFFFFFFFFu, &sim::FaultRule::nth},    {"times", 0xFFFFFFFFu, &sim::FaultRule::times},
      {"rate", 1000000u, &sim::FaultRule::rate_ppm}, {"value", 0xFFFFFFFFu, &sim::FaultRule::value},
      {"command", 0xFFu, &sim::FaultRule::command},
  };
  const size_t colon = part.find(':');
  for (const auto& p : kParts) {
    // Without a colon the whole part is compared, so "nth" alone still matches its name and is
    // then refused for its empty number rather than as an unknown setting.
    if (part.compare(0, colon, p.name) != 0) continue;
    const std::string number = colon == std::string::npos ? "" : part.substr(colon + 1);
    return simcli::parse_number(number, p.max, rule.*p.member) ? "" : "bad number in fault setting '" + part + "'";
  }
  return "unknown fault setting '" + part + "' (nth:N, times:N, rate:PPM, value:V, command:0xNN or off)";
}

// fault.<kind>: a new rule, from "off" or "nth:N,times:N,rate:PPM,value:V,command:0xNN"; it
// counts from zero.
std::string set_fault(Machine& m, const std::string& key, const std::string& value) {
  uint32_t kind = 0;
  // 6 is the length of "fault.", which apply has already matched.
  if (!simcli::parse_fault(key.substr(6), kind)) return "unknown fault '" + key.substr(6) + "'";
  // Built apart from the machine and starting from zero: settings that are left out do not carry
  // over from the previous rule, and a refusal halfway leaves the old rule in place.
  sim::FaultRule rule = {};
  // For "nth:3,times:2" the parts are at 0 to 5 and 6 to 13, then at becomes 14 and the loop ends.
  // Since at may equal the size, an empty value or a trailing comma yields an empty part, which is
  // refused. "off" skips the loop and stores the zero rule.
  for (size_t at = 0; value != "off" && at <= value.size();) {
    size_t end = value.find(',', at);
    if (end == std::string::npos) end = value.size();
    const std::string refusal = set_rule_part(rule, value.substr(at, end - at));
    if (!refusal.empty()) return refusal;
    at = end + 1;
  }
  m.faults[kind] = rule;
  return "";
}

// Exact keys are tried first, then the two prefixes, whose handlers rely on the prefix being there
// when they cut it off by length.
std::string apply(Machine& m, const std::string& key, const std::string& value) {
  for (const Setting& setting : kSettings) {
    if (key == setting.key) return set_value(setting, m, value);
  }
  if (key == "fw-version") return set_fw_version(m, value);
  if (key == "fw-string") return set_fw_string(m, value);
  if (key == "reset-counters") {
    // Both "reset-counters" and "reset-counters=1" are accepted.
    if (!value.empty() && value != "1") return "reset-counters takes no value";
    sim::machine_reset_counters(m);
    return "";
  }
  if (key.compare(0, 7, "device.") == 0) return set_device(m, key, value);
  if (key.compare(0, 6, "fault.") == 0) return set_fault(m, key, value);
  return "unknown key '" + key + "'";
}

int run_set(const std::string& dir, const std::vector<std::string>& settings) {
  if (settings.empty()) {
    std::fprintf(stderr, "ulpmc-sim set: give at least one KEY=VALUE\n");
    return simcli::kExitBadInput;
  }
  sim::HeldMachine held(dir);
  if (!held.loaded()) {
    std::fprintf(stderr, "ulpmc-sim set: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  for (const std::string& setting : settings) {
    // Only the first equals sign splits, so "fw-string=a=b" sets the text a=b. Without one, key
    // becomes the whole argument.
    const size_t equals = setting.find('=');
    const std::string key = setting.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : setting.substr(equals + 1);
    if (equals == std::string::npos && key != "reset-counters") {
      std::fprintf(stderr, "ulpmc-sim set: '%s' is not KEY=VALUE\n", setting.c_str());
      return simcli::kExitBadInput;
    }
    // Works on the held machine directly, so after a refusal the changes made so far are there in
    // memory, and returning without save is what discards them.
    const std::string refusal = apply(held.machine(), key, value);
    if (!refusal.empty()) {
      std::fprintf(stderr, "ulpmc-sim set: %s; nothing changed\n", refusal.c_str());
      return simcli::kExitBadInput;
    }
  }
  if (!held.save()) {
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
  // Not marked as required, so an empty list gets through parsing and run_set answers it with its
  // own message.
  app->add_option("settings", *settings, "the changes")->type_name("KEY=VALUE");
  return {app, [settings](const std::string& dir) { return run_set(dir, *settings); }};
}
