// The simulated machine's record of PnpSwitch.exe runs, in a form tests compare directly.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/ec_machine.h"

namespace test {

struct Switch {
  std::uint32_t device;
  bool enable;
  std::int32_t status;
  bool operator==(const Switch& o) const { return device == o.device && enable == o.enable && status == o.status; }
};

inline void PrintTo(const Switch& s, std::ostream* out) {
  const char* names[] = {"battery0", "battery1", "battery2", "touchpanel", "unknown"};
  *out << names[s.device < 4 ? s.device : 4] << (s.enable ? " on" : " off") << " -> " << s.status;
}

inline Switch off(std::uint32_t device, std::int32_t status = 0) { return Switch{device, false, status}; }
inline Switch on(std::uint32_t device, std::int32_t status = 0) { return Switch{device, true, status}; }

inline std::vector<Switch> history_of(const sim::Machine& m) {
  std::vector<Switch> events;
  for (std::uint32_t i = 0; i < m.history_count && i < sim::kSwitchHistorySize; ++i) {
    events.push_back(Switch{m.history[i].device, m.history[i].enable != 0, m.history[i].status});
  }
  return events;
}

constexpr std::uint32_t B0 = sim::kDeviceBattery0;
constexpr std::uint32_t B1 = sim::kDeviceBattery1;
constexpr std::uint32_t B2 = sim::kDeviceBattery2;
constexpr std::uint32_t TP = sim::kDeviceTouchPanel;

}  // namespace test
