// The settings of one device (device.<name>.<setting>) and of one fault's rule (fault.<kind>), with
// how status shows them: one table each.
#include <string>

#include "tools/ulpmc_sim_commands.h"
#include "tools/ulpmc_sim_fields.h"

namespace simcli {

namespace {

using sim::DeviceState;
using sim::FaultRule;

// Reads and shows a device's settings and a fault's rule by walking two constant tables, so
// parsing, text and JSON share one row per value. A device row has a getter and a setter that pass
// int64_t, wide enough for the signed statuses and the unsigned fields alike; a fault row makes do
// with a member pointer. Setting goes from the matching row through a parser into the state, and
// showing walks the rows in table order. A null name marks what a row leaves out, and the walks
// that need the name skip such a row.
enum class DeviceValue {
  kFlag,    // 0 or 1, JSON true or false
  kStatus,  // PnpSwitch.exe's exit status, signed
  kCount,   // not shown
  kState,   // absent, disabled or enabled: shown, not set
};

struct DeviceField {
  const char* setting;      // device.<name>.SETTING; nullptr for the state
  const char* json_name;    // nullptr: not shown
  const char* text_format;  // a status in the text, shown when one is not 0
  DeviceValue kind;
  int64_t (*get)(const DeviceState&);
  void (*put)(DeviceState&, int64_t);
};

// Row order is also the order in the text and the JSON. The state row has no functions, so code
// must sort it out by its null setting or its kind before calling get or put.
const DeviceField kDeviceFields[] = {
    {"present", "present", nullptr, DeviceValue::kFlag, [](const DeviceState& s) -> int64_t { return s.present; },
     [](DeviceState& s, int64_t v) { s.present = static_cast<uint32_t>(v); }},
    {"enabled", "enabled", nullptr, DeviceValue::kFlag, [](const DeviceState& s) -> int64_t { return s.enabled; },
     [](DeviceState& s, int64_t v) { s.enabled = static_cast<uint32_t>(v); }},
    {nullptr, "state", nullptr, DeviceValue::kState, nullptr, nullptr},
    {"disable-status", "disable_status", "disable gives %d", DeviceValue::kStatus,
     [](const DeviceState& s) -> int64_t { return s.disable_status; },
     [](DeviceState& s, int64_t v) { s.disable_status = static_cast<int32_t>(v); }},
    {"enable-status", "enable_status", "enable gives %d", DeviceValue::kStatus,
     [](const DeviceState& s) -> int64_t { return s.enable_status; },
     [](DeviceState& s, int64_t v) { s.enable_status = static_cast<int32_t>(v); }},
    {"enable-refusals", nullptr, nullptr, DeviceValue::kCount,
     [](const DeviceState& s) -> int64_t { return s.enable_refusals; },
     [](DeviceState& s, int64_t v) { s.enable_refusals = static_cast<uint32_t>(v); }},
};

// Presence wins: a device with present 0 and enabled 1 is "absent".
const char* state_word(const DeviceState& s) {
  if (s.present == 0) return "absent";
  return s.enabled != 0 ? "enabled" : "disabled";
}

// The value of a device setting (a row with a setting); false with the message for anything else.
bool parse_device_value(const DeviceField& field, const std::string& key, const std::string& value, int64_t& out,
                        std::string& error) {
  uint32_t number = 0;
  int32_t status = 0;
  if (field.kind == DeviceValue::kStatus) {
    if (!parse_signed(value, status)) error = "'" + key + "' takes a number";
    out = status;
  } else if (field.kind == DeviceValue::kFlag) {
    if (!parse_number(value, 1, number)) error = "'" + key + "' takes 0 or 1";
    out = number;
  } else {
    if (!parse_number(value, 1000000u, number)) error = "'" + key + "' takes a count";
    out = number;
  }
  // Success is read from the message alone, so the caller has to pass `error` in empty.
  return error.empty();
}

// One member pointer serves for both reading and writing, which works because the members in the
// table are all uint32_t.
struct FaultField {
  const char* setting;  // SETTING:N in a fault's rule; nullptr for a count status only shows
  const char* json_name;
  const char* text_format;  // the value in the text
  const char* zero_text;    // the text for 0, when it says more than the number
  uint32_t max;
  uint32_t FaultRule::*member;
};

// The rows that can be set come before the two counts, and fault_text relies on that to put a
// single semicolon between them. The max of 0 on the counts goes unused, since parsing skips rows
// without a setting.
const FaultField kFaultFields[] = {
    {"nth", "nth", "nth %u", nullptr, 0xFFFFFFFFu, &FaultRule::nth},
    {"times", "times", "times %u", nullptr, 0xFFFFFFFFu, &FaultRule::times},
    {"rate", "rate_ppm", "rate %u ppm", nullptr, 1000000u, &FaultRule::rate_ppm},
    {"value", "value", "value %u", nullptr, 0xFFFFFFFFu, &FaultRule::value},
    {"command", "command", "command 0x%02X", "command any", 0xFFu, &FaultRule::command},
    {nullptr, "seen", "seen %u", nullptr, 0, &FaultRule::seen},
    {nullptr, "hits", "hits %u", nullptr, 0, &FaultRule::hits},
};

// One SETTING:N of a fault's rule.
bool parse_fault_part(const std::string& part, FaultRule& rule, std::string& error) {
  // Splits at the first colon: "rate:500" gives "rate" and "500". A part without a colon is all
  // name, and parse_number then gets an empty text.
  const size_t colon = part.find(':');
  const std::string name = colon == std::string::npos ? part : part.substr(0, colon);
  const std::string number = colon == std::string::npos ? "" : part.substr(colon + 1);
  for (const FaultField& field : kFaultFields) {
    if (field.setting == nullptr || name != field.setting) continue;
    // The number lands straight in the rule, so a setting given twice keeps the last one:
    // "nth:1,nth:2" ends with nth 2.
    if (parse_number(number, field.max, rule.*field.member)) return true;
    error = "bad number in fault setting '" + part + "'";
    return false;
  }
  error = "unknown fault setting '" + part + "' (nth:N, times:N, rate:PPM, value:V, command:0xNN or off)";
  return false;
}

}  // namespace

bool set_device(DeviceState& device, const std::string& key, const std::string& setting, const std::string& value,
                std::string& error) {
  for (const DeviceField& field : kDeviceFields) {
    // The null test has to come first, as comparing a std::string with a null pointer is
    // undefined.
    if (field.setting == nullptr || setting != field.setting) continue;
    int64_t number = 0;
    // The device is touched only after the value has parsed, so a refused value leaves it as it
    // was.
    if (!parse_device_value(field, key, value, number, error)) return false;
    field.put(device, number);
    return true;
  }
  error = "unknown device setting '" + key + "' (present, enabled, disable-status, enable-status, enable-refusals)";
  return false;
}

std::string device_text(const DeviceState& device) {
  std::string statuses;
  bool any = false;
  for (const DeviceField& field : kDeviceFields) {
    if (field.kind != DeviceValue::kStatus) continue;
    const int64_t status = field.get(device);
    // One status other than 0 brings both into the text: 1167 and 0 on an enabled device give
    // "enabled (disable gives 1167, enable gives 0)". With two zeros the brackets are dropped.
    any = any || status != 0;
    statuses += (statuses.empty() ? "" : ", ") + format(field.text_format, static_cast<int>(status));
  }
  return std::string(state_word(device)) + (any ? " (" + statuses + ")" : "");
}

Json device_json(const DeviceState& device) {
  Json json = Json::object();
  for (const DeviceField& field : kDeviceFields) {
    if (field.json_name == nullptr) continue;
    // Use this reference only within the current pass: ordered_json keeps its members in a vector,
    // and adding the next one may move them.
    Json& member = json[field.json_name];
    // Must be sorted out before the other kinds, because this row's get is null.
    if (field.kind == DeviceValue::kState) {
      member = state_word(device);
    } else if (field.kind == DeviceValue::kFlag) {
      member = field.get(device) != 0;
    } else {
      member = field.get(device);
    }
  }
  return json;
}

bool parse_fault_rule(const std::string& value, FaultRule& rule, std::string& error) {
  // Starting from a default rule keeps settings that are not named from carrying over, and starts
  // seen and hits afresh. After a false return the rule holds the parts read so far, not the
  // earlier rule.
  rule = FaultRule{};
  if (value == "off") return true;
  size_t at = 0;
  // The test is <= so that an empty last part is still looked at: for "nth:2," the second pass
  // starts at 6, the text's length, and the empty part is refused as unknown. An empty value is
  // refused the same way.
  while (at <= value.size()) {
    size_t end = value.find(',', at);
    if (end == std::string::npos) end = value.size();
    if (!parse_fault_part(value.substr(at, end - at), rule, error)) return false;
    at = end + 1;
  }
  return true;
}

// Either trigger is enough; times, value and command alone do not make a rule active.
bool fault_active(const FaultRule& rule) { return rule.nth != 0 || rule.rate_ppm != 0; }

std::string fault_text(const FaultRule& rule) {
  std::string text;
  bool counts = false;  // the rule's settings come first, then what it has seen
  for (const FaultField& field : kFaultFields) {
    const uint32_t value = rule.*field.member;
    // `counts` still tells about the row before, so only the step from the last setting to "seen"
    // gets the semicolon.
    if (!text.empty()) text += field.setting == nullptr && !counts ? "; " : ", ";
    counts = field.setting == nullptr;
    // A command of 0 reads "command any" instead of "command 0x00".
    text += value == 0 && field.zero_text != nullptr ? field.zero_text
                                                     : format(field.text_format, static_cast<unsigned>(value));
  }
  return text + (fault_active(rule) ? "" : " (off)");
}

Json fault_json(const FaultRule& rule) {
  Json json = {{"active", fault_active(rule)}};
  // Every row has a JSON name, so none is skipped; a command of 0 stays the number 0 here.
  for (const FaultField& field : kFaultFields) json[field.json_name] = rule.*field.member;
  return json;
}

}  // namespace simcli
