// The EC's programmed memory as a TI-TXT text, for `ulpmc-sim dump` and for tests that compare
// the flash with a firmware file.
#pragma once

#include <string>

#include "core/ec_machine.h"

namespace sim {

// Every run of bytes written since its last erase: an "@ADDR" line (upper-case hexadecimal, at
// least four digits), lines of up to 16 bytes as upper-case pairs separated by blanks, and "q"
// at the end. Lines end with "\n".
std::string format_written_ti_txt(const Machine& machine);

}  // namespace sim
