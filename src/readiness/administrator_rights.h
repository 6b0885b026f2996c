// Windows lets only an administrator disable and enable devices. The tool finds that out before
// it touches anything rather than half-way, with a battery already out of service.
#pragma once

#include <cstdint>

// Whether the process's token is a member of the local Administrators group (an elevated token).
bool holds_administrator_rights();

// 0 when no device is due to be switched or the rights are held; 8 after logging why not.
std::int32_t check_administrator_rights(bool switches_devices);
