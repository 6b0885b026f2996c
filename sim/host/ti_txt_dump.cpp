// TI-TXT writer of the bytes programmed since their last erase.
#include "host/ti_txt_dump.h"

#include <cstdio>

namespace sim {

std::string format_written_ti_txt(const Machine& machine) {
  std::string text;
  char buffer[16];
  uint32_t address = 0;
  while (address < kMemorySize) {
    if (!machine_byte_written(machine, address)) {
      ++address;
      continue;
    }
    std::snprintf(buffer, sizeof buffer, "@%04X\n", static_cast<unsigned>(address));
    text += buffer;
    uint32_t on_line = 0;
    while (address < kMemorySize && machine_byte_written(machine, address)) {
      std::snprintf(buffer, sizeof buffer, on_line == 0 ? "%02X" : " %02X",
                    static_cast<unsigned>(machine.memory[address]));
      text += buffer;
      ++address;
      if (++on_line == 16) {
        text += "\n";
        on_line = 0;
      }
    }
    if (on_line != 0) text += "\n";
  }
  text += "q\n";
  return text;
}

}  // namespace sim
