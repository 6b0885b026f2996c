// The gate on the installed EC driver's version.
#pragma once

#include <cstdint>

// Product major version of the driver file's version resource; false after logging a failure.
bool read_driver_version(std::uint16_t& product_major);

// 0 to go on (or /d given), 3 when the version cannot be read, 5 when the driver is too old.
std::int32_t check_driver_version(bool skip_gate);
