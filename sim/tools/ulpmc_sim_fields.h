// The values of the machine that `ulpmc-sim set` changes and `ulpmc-sim status` shows, one table
// row each: the KEY set takes and what it refuses, the value's name in the JSON, and its text. The
// rows without a KEY are values status shows beside them. A device's settings and a fault's rule
// have tables of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/ec_machine.h"

namespace simcli {

// The JSON of `status --json`, its members in the order they are added.
using Json = nlohmann::ordered_json;

// printf into a string (at most 511 characters).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

enum class JsonAs { kNumber, kWord, kBool };

struct Field {
  const char* key;          // KEY of `ulpmc-sim set`; nullptr for a value it does not set
  const char* json_name;    // name in `status --json`
  const char* text_format;  // the value in `status`: one number conversion, or %s for its word
  JsonAs json;
  const char* words[2];  // the words for 0 and 1 (nullptr: the value shows as a number)
  bool takes_words;      // set takes the two words; else a number up to `max`
  uint32_t max;
  const char* refusal;  // set's message for a value it does not take
  uint32_t (*get)(const sim::Machine&);
  void (*put)(sim::Machine&, uint32_t);
};

// A run of rows that status shows together.
struct FieldGroup {
  const Field* fields;
  size_t count;
};

extern const Field kModeField;                     // mode=application|bootloader
extern const Field kHandleOpenField;               // handle-open=0
extern const Field kElevatedField;                 // elevated=1|0
extern const Field kClockField;                    // clock=virtual|real
extern const Field kSeedField;                     // seed=N
extern const FieldGroup kRegisterFields;           // accessory-id ... external-soc
extern const FieldGroup kBootloaderVersionFields;  // vendor, ci, api, pi
extern const FieldGroup kBootloaderStateFields;    // the lock, password, reject-rule and what the bootloader keeps

// The row of a KEY, or nullptr.
const Field* find_field(const std::string& key);
// Sets the field from set's VALUE; false with the row's refusal for a value it does not take.
bool set_field(const Field& field, sim::Machine& m, const std::string& value, std::string& error);

std::string field_text(const Field& field, const sim::Machine& m);
// Adds the field to `object` as its JSON name and value.
void add_json(const Field& field, const sim::Machine& m, Json& object);
// The texts of a group, with `separator` between them, or its JSON members added to `object`.
std::string group_text(const FieldGroup& group, const sim::Machine& m, const char* separator);
void add_group_json(const FieldGroup& group, const sim::Machine& m, Json& object);

// device.<name>.<setting>=VALUE on one device; false with the message for anything else.
bool set_device(sim::DeviceState& device, const std::string& key, const std::string& setting, const std::string& value,
                std::string& error);
// "enabled (disable gives 1167, enable gives -3)" and {"present": true, ...}.
std::string device_text(const sim::DeviceState& device);
Json device_json(const sim::DeviceState& device);

// fault.<kind>=VALUE: a new rule from "off" or "nth:N,times:N,rate:PPM,value:V,command:0xNN".
bool parse_fault_rule(const std::string& value, sim::FaultRule& rule, std::string& error);
bool fault_active(const sim::FaultRule& rule);
// "nth 2, times 3, rate 500 ppm, value 5, command any; seen 4, hits 1" and {"active": true, ...}.
std::string fault_text(const sim::FaultRule& rule);
Json fault_json(const sim::FaultRule& rule);

}  // namespace simcli
