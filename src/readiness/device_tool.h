// Running the sibling device tool, PnpSwitch.exe, for one device.
#pragma once

#include <cstdint>

// What one run of PnpSwitch.exe came to.
struct DeviceToolRun {
  // Its exit status as the system gives it (0: switched); -1 when it was not run.
  std::int32_t status;
  // False only when the command never started, so that it switched nothing: it was not run (the
  // reason logged), no command interpreter could be started, or the interpreter found no such
  // program (cmd's 9009, sh's 127). A tool ended by a signal or by anything else may have switched.
  bool started;
};

// Runs PnpSwitch.exe for one device.
DeviceToolRun run_device_tool(const char* class_guid, const char* instance_path, bool enable);

// Whether PnpSwitch.exe is where running it looks for it: the current directory, the folder of
// ulpmcflash, or the command interpreter's search; in each place only a file counts, and the one
// found must be a program. Logs ERROR "PnpSwitch.exe not found in ..." (naming the places) or
// "PnpSwitch.exe <place> is not a program" when not.
bool device_tool_found();
