// The simulated machine's record of PnpSwitch.exe runs, in a form tests compare directly.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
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

// The record of disabled devices the tool keeps in the machine's ProgramData folder.
inline std::string device_record_path(const std::string& sim_dir) {
  return sim_dir + "/drive_c/ProgramData/ulpmcflash/disabled-devices.txt";
}

// The lines of that record other than comments and empty ones; "(no record)" alone when there is
// no record at all.
inline std::vector<std::string> recorded_devices(const std::string& sim_dir) {
  std::ifstream in(device_record_path(sim_dir));
  if (!in) return {"(no record)"};
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The labels the messages and the record give the devices.
inline std::vector<std::string> labels_of(const std::vector<std::uint32_t>& devices) {
  const char* labels[] = {"battery 0", "battery 1", "battery 2", "touch panel"};
  std::vector<std::string> out;
  for (std::uint32_t d : devices) out.push_back(d < 4 ? labels[d] : "?");
  return out;
}

constexpr std::uint32_t B0 = sim::kDeviceBattery0;
constexpr std::uint32_t B1 = sim::kDeviceBattery1;
constexpr std::uint32_t B2 = sim::kDeviceBattery2;
constexpr std::uint32_t TP = sim::kDeviceTouchPanel;

}  // namespace test
