// Running the sibling device tool, PnpSwitch.exe, for one device.
#pragma once

#include <cstdint>

// Runs PnpSwitch.exe for one device; its exit status, or -1 when no interpreter could start.
std::int32_t run_device_tool(const char* class_guid, const char* instance_path, bool enable);
