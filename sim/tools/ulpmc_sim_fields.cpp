// The machine's rows of the field table; the device and fault tables are in
// ulpmc_sim_device_fields.cpp.
#include "tools/ulpmc_sim_fields.h"

#include <cstdarg>
#include <cstdio>

#include "tools/ulpmc_sim_commands.h"

namespace simcli {

namespace {

using sim::Machine;
using Getter = uint32_t (*)(const Machine&);
using Putter = void (*)(Machine&, uint32_t);

// Builds the constant rows that tie a machine value to its key, range, words, getter and setter,
// and the functions that work on such rows. Setting runs from find_field, which turns a key into a
// row, to set_field, which checks the text against the row and then calls its put. Showing calls
// get and passes the result through field_text or add_json, singly or for a group. The rows hold
// no state: values live in the Machine passed in, so another value of a known shape needs a row
// rather than more code.
Field number(const char* key, const char* json_name, const char* text_format, uint32_t max, const char* refusal,
             Getter get, Putter put) {
  return {key, json_name, text_format, JsonAs::kNumber, {nullptr, nullptr}, false, max, refusal, get, put};
}

// A setting of two words, `off` for 0 and `on` for 1.
Field choice(const char* key, const char* json_name, const char* text_format, JsonAs json, const char* off,
             const char* on, const char* refusal, Getter get, Putter put) {
  // The place in the pair is the value: "ff" stands first and so means 0, "vectors" second and
  // means 1. The max is not consulted for rows that take words.
  return {key, json_name, text_format, json, {off, on}, true, 1, refusal, get, put};
}

// A value status shows and set does not change.
Field shown(const char* json_name, const char* text_format, JsonAs json, const char* off, const char* on, Getter get) {
  // Key, refusal and put are all null, so such a row must never reach set_field. Null words make
  // it show as a number.
  return {nullptr, json_name, text_format, json, {off, on}, false, 0, nullptr, get, nullptr};
}

// These casts lose nothing as long as a row's max fits the type, because set_field refuses larger
// values first. With a larger max, 65536 would be stored as 0.
uint16_t as_word(uint32_t value) { return static_cast<uint16_t>(value); }
uint8_t as_byte(uint32_t value) { return static_cast<uint8_t>(value); }

const Field kRegisterRows[] = {
    number(
        "accessory-id", "accessory_id", "accessory-id 0x%04X", 0xFFFFu, "'accessory-id' takes a number from 0 to 65535",
        [](const Machine& m) -> uint32_t { return m.registers.accessory_id; },
        [](Machine& m, uint32_t v) { m.registers.accessory_id = as_word(v); }),
    number(
        "charging-status", "charging_status", "charging-status 0x%04X", 0xFFFFu,
        "'charging-status' takes a number from 0 to 65535",
        [](const Machine& m) -> uint32_t { return m.registers.charging_status; },
        [](Machine& m, uint32_t v) { m.registers.charging_status = as_word(v); }),
    number(
        "internal-soc", "internal_soc", "internal-soc %u", 0xFFFFu, "'internal-soc' takes a number from 0 to 65535",
        [](const Machine& m) -> uint32_t { return m.registers.internal_soc; },
        [](Machine& m, uint32_t v) { m.registers.internal_soc = as_word(v); }),
    number(
        "external-soc", "external_soc", "external-soc %u", 0xFFFFu, "'external-soc' takes a number from 0 to 65535",
        [](const Machine& m) -> uint32_t { return m.registers.external_soc; },
        [](Machine& m, uint32_t v) { m.registers.external_soc = as_word(v); }),
};

const Field kBootloaderVersionRows[] = {
    // The vendor's own checks come with a vendor byte other than 0.
    number(
        "vendor", "vendor", "%02X", 2, "vendor takes 0, 1 or 2",
        [](const Machine& m) -> uint32_t { return m.bsl.vendor; },
        [](Machine& m, uint32_t v) {
          m.bsl.vendor = as_byte(v);
          // Order matters between the two keys: vendor=2 followed by reject-rule=off leaves the
          // rule off, while the reverse order turns it on again.
          m.bsl.reject_rule = v != 0 ? 1u : 0u;
        }),
    number(
        "ci", "ci", "%02X", 0xFFu, "'ci' takes a number from 0 to 255",
        [](const Machine& m) -> uint32_t { return m.bsl.ci; }, [](Machine& m, uint32_t v) { m.bsl.ci = as_byte(v); }),
    number(
        "api", "api", "%02X", 0xFFu, "'api' takes a number from 0 to 255",
        [](const Machine& m) -> uint32_t { return m.bsl.api; }, [](Machine& m, uint32_t v) { m.bsl.api = as_byte(v); }),
    number(
        "pi", "pi", "%02X", 0xFFu, "'pi' takes a number from 0 to 255",
        [](const Machine& m) -> uint32_t { return m.bsl.pi; }, [](Machine& m, uint32_t v) { m.bsl.pi = as_byte(v); }),
};

// Both lock rows turn the stored flag round: unlocked 0 gives 1, which shows as "locked" and as
// true in the JSON.
const Field kBootloaderStateRows[] = {
    shown("locked", "%s", JsonAs::kBool, "unlocked", "locked",
          [](const Machine& m) -> uint32_t { return m.bsl.unlocked == 0 ? 1u : 0u; }),
    shown("info_a_locked", "info A %s", JsonAs::kBool, "unlocked", "locked",
          [](const Machine& m) -> uint32_t { return m.bsl.info_a_unlocked == 0 ? 1u : 0u; }),
    choice(
        "password", "password", "password %s", JsonAs::kWord, "ff", "vectors", "password takes ff or vectors",
        [](const Machine& m) -> uint32_t { return m.bsl.password_from_vectors != 0 ? 1u : 0u; },
        [](Machine& m, uint32_t v) { m.bsl.password_from_vectors = v; }),
    choice(
        "reject-rule", "reject_rule", "reject rule %s", JsonAs::kBool, "off", "on", "reject-rule takes on or off",
        [](const Machine& m) -> uint32_t { return m.bsl.reject_rule != 0 ? 1u : 0u; },
        [](Machine& m, uint32_t v) { m.bsl.reject_rule = v; }),
    shown("vendor_version", "vendor version %u", JsonAs::kNumber, nullptr, nullptr,
          [](const Machine& m) -> uint32_t { return m.bsl.vendor_version; }),
    shown("next_main_address", "next main address 0x%04X", JsonAs::kNumber, nullptr, nullptr,
          [](const Machine& m) -> uint32_t { return m.bsl.next_main_address; }),
    shown("pending_reply_bytes", "reply pending %u bytes", JsonAs::kNumber, nullptr, nullptr,
          [](const Machine& m) -> uint32_t { return m.bsl.reply_length; }),
};

}  // namespace

// A mode set by hand starts the bootloader's session afresh: locked, nothing pending.
const Field kModeField = choice(
    "mode", "mode", "%s", JsonAs::kWord, "application", "bootloader", "mode takes application or bootloader",
    [](const Machine& m) -> uint32_t { return m.mode == sim::kModeBootloader ? 1u : 0u; },
    [](Machine& m, uint32_t v) {
      m.mode = v != 0 ? sim::kModeBootloader : sim::kModeApplication;
      // Done for either mode, even the one already set, so mode=bootloader on a machine in the
      // bootloader locks it again. The password choice, the reject rule and the next main address
      // stay as they are.
      m.bsl.unlocked = 0;
      m.bsl.info_a_unlocked = 0;
      m.bsl.reply_length = 0;
    });

// The words are for showing only. takes_words is false and max is 0, so "0" passes and "1" gets
// the refusal. The word for 0 is empty and the other begins with a space, so the text can follow
// straight after another.
const Field kHandleOpenField = {"handle-open",
                                "handle_open",
                                "%s",
                                JsonAs::kBool,
                                {"", " (an EC handle is open)"},
                                false,
                                0,
                                "handle-open can only be set to 0 (releases a handle left by a crashed process)",
                                [](const Machine& m) -> uint32_t { return m.handle_open; },
                                [](Machine& m, uint32_t) {
                                  // The value is ignored, since 0 is the only one that gets this
                                  // far. The count of exchange faults is cleared along with the
                                  // handle.
                                  m.handle_open = 0;
                                  m.exchange_faults = 0;
                                }};

// A plain number with max 1 rather than a choice, so the JSON has 1 or 0, not true or false.
const Field kElevatedField = number(
    "elevated", "elevated", "%u", 1, "elevated takes 1 (administrator rights) or 0",
    [](const Machine& m) -> uint32_t { return m.elevated; }, [](Machine& m, uint32_t v) { m.elevated = v; });

// The JSON name is "mode", the same as kModeField's, so the two must go into different objects or
// the later one replaces the earlier.
const Field kClockField = choice(
    "clock", "mode", "%s", JsonAs::kWord, "real", "virtual", "clock takes virtual or real",
    [](const Machine& m) -> uint32_t { return m.virtual_clock != 0 ? 1u : 0u; },
    [](Machine& m, uint32_t v) { m.virtual_clock = v; });

// The key sets the generator's state itself, and status shows that same state, so the number shown
// is the seed only until the state moves on.
const Field kSeedField = number(
    "seed", "rng_state", "rng state %u", 0xFFFFFFFFu, "seed takes a number from 0 to 4294967295",
    [](const Machine& m) -> uint32_t { return m.rng_state; }, [](Machine& m, uint32_t v) { m.rng_state = v; });

// The count comes from the array, so a row added above joins the group by itself. The extern
// declarations in the header are what make these const objects visible to other sources.
const FieldGroup kRegisterFields = {kRegisterRows, sizeof kRegisterRows / sizeof kRegisterRows[0]};
const FieldGroup kBootloaderVersionFields = {kBootloaderVersionRows,
                                             sizeof kBootloaderVersionRows / sizeof kBootloaderVersionRows[0]};
const FieldGroup kBootloaderStateFields = {kBootloaderStateRows,
                                           sizeof kBootloaderStateRows / sizeof kBootloaderStateRows[0]};

std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  // Longer text is cut to fit and still ends in a zero byte, so building the string from the
  // buffer stays within bounds.
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// The result points into tables that last for the whole run; the caller neither frees nor changes
// it. The first match wins, so a key must be unique across the single fields and the groups.
const Field* find_field(const std::string& key) {
  static const Field* const kSingles[] = {&kModeField, &kHandleOpenField, &kElevatedField, &kClockField, &kSeedField};
  for (const Field* field : kSingles) {
    if (key == field->key) return field;
  }
  for (const FieldGroup* group : {&kRegisterFields, &kBootloaderVersionFields, &kBootloaderStateFields}) {
    for (size_t i = 0; i < group->count; ++i) {
      // Rows that are only shown have no key, and comparing a string with null is undefined, so
      // the null test comes first.
      if (group->fields[i].key != nullptr && key == group->fields[i].key) return &group->fields[i];
    }
  }
  return nullptr;
}

// Needs a row with a key, as find_field returns; the others have no put to call. A refused value
// leaves the machine unchanged.
bool set_field(const Field& field, sim::Machine& m, const std::string& value, std::string& error) {
  uint32_t number = 0;
  bool taken = false;
  if (field.takes_words) {
    // Only the exact words pass. For password, "vectors" gives 1 and "ff" gives 0; anything else
    // also leaves 0 in number, but is refused below.
    taken = value == field.words[1] || value == field.words[0];
    number = value == field.words[1] ? 1u : 0u;
  } else {
    taken = parse_number(value, field.max, number);
  }
  if (!taken) {
    error = field.refusal;
    return false;
  }
  field.put(m, number);
  return true;
}

std::string field_text(const Field& field, const sim::Machine& m) {
  const uint32_t value = field.get(m);
  // The words decide, not the JSON kind: a row with words needs %s in its pattern, and any value
  // other than 0 picks the second word.
  if (field.words[0] != nullptr) return format(field.text_format, field.words[value != 0 ? 1 : 0]);
  // The pattern comes from the table, where the compiler cannot check it against the argument, so
  // it must hold exactly one conversion for an unsigned. An internal_soc of 80 gives "internal-soc
  // 80".
  return format(field.text_format, static_cast<unsigned>(value));
}

void add_json(const Field& field, const sim::Machine& m, Json& object) {
  const uint32_t value = field.get(m);
  Json& member = object[field.json_name];
  // kWord needs a row with both words. kBool ignores them, so reject_rule is true in the JSON but
  // "reject rule on" in the text.
  switch (field.json) {
    case JsonAs::kWord:
      member = field.words[value != 0 ? 1 : 0];
      return;
    case JsonAs::kBool:
      member = value != 0;
      return;
    case JsonAs::kNumber:
      member = value;
      return;
  }
}

// Four version bytes 1, 2, 3 and 4 with a space as separator give "01 02 03 04"; a group without
// rows gives an empty text.
std::string group_text(const FieldGroup& group, const sim::Machine& m, const char* separator) {
  std::string text;
  for (size_t i = 0; i < group.count; ++i) text += (i == 0 ? "" : separator) + field_text(group.fields[i], m);
  return text;
}

// Members go straight into the caller's object in row order, and a name already there has its
// value replaced.
void add_group_json(const FieldGroup& group, const sim::Machine& m, Json& object) {
  for (size_t i = 0; i < group.count; ++i) add_json(group.fields[i], m, object);
}

}  // namespace simcli
