// Running the sibling device tool, PnpSwitch.exe, for one device.
#pragma once

#include <cstdint>

// Runs PnpSwitch.exe for one device; its exit status, or -1 when no interpreter could start.
std::int32_t run_device_tool(const char* class_guid, const char* instance_path, bool enable);

// Whether PnpSwitch.exe is where running it looks for it: the current directory, the folder of
// ulpmcflash, or the command interpreter's search. Logs ERROR "PnpSwitch.exe not found" when not.
bool device_tool_found();

// Whether an exit status of run_device_tool says the tool never started (no interpreter, or the
// interpreter found no such program: cmd's 9009, sh's 127), so the switch changed nothing.
bool device_tool_never_started(std::int32_t status);
