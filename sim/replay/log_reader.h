// Reads a ulpmcflash log (the myeasylog.log a user has, or the console output with its printed
// lines) and turns one run of it into a replay script.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {
namespace replay {

enum class DriverFile {
  kCurrent,  // the gate passed or was skipped: a driver of version 1.0
  kTooOld,   // the gate refused the driver's version
  kMissing,  // the driver file's version could not be read at all
};

struct Recording {
  std::vector<uint8_t> script;  // the flat script (see replay_script.h)
  uint32_t board = 0;           // board whose interface answered (0: none did)
  bool elevated = true;         // false when the run stopped for want of administrator rights
  DriverFile driver = DriverFile::kCurrent;
  // Devices (bit 1 << UlpmcDevice) an interrupted earlier run left in the tool's record of disabled
  // devices, which this run found before its first exchange.
  uint32_t left_disabled = 0;
  // Devices an earlier run could not enable again, found in the record the same way.
  uint32_t not_enabled = 0;
  uint32_t runs = 0;        // runs the log holds
  uint32_t run = 0;         // the run read, from 1
  uint32_t first_line = 0;  // its lines in the log
  uint32_t last_line = 0;
  uint32_t exchanges = 0;  // EC exchanges and PnpSwitch runs in the script
  uint32_t switches = 0;
  uint32_t optional = 0;  // register reads the log cannot prove
};

// Reads run `run` of the log (1 = the first; 0 = the last). False with a message naming the line
// when the text is not a log of this tool, is cut off, or holds lines that do not fit together.
bool read_recording(const std::string& text, uint32_t run, Recording& recording, std::string& error);

}  // namespace replay
}  // namespace sim
