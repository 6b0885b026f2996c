// The command line, read once: an option is one whole argument, a slash and one lower-case
// letter; it may stand anywhere, and only its first occurrence counts.
#pragma once

#include "readiness/device_switching.h"

// Position of the first argument that is exactly "/<letter>", or -1 when there is none.
int find_option(int argc, char* const argv[], char letter);

// Why a command line cannot be carried out: the run then prints the usage text and ends with 2,
// before it touches anything.
enum class CommandLineError {
  kNone,
  kNoOption,         // an argument that is neither an option nor the value of /f or /n
  kFileNameMissing,  // /f is the last argument
  kCountMissing,     // /n is the last argument
};

// What the command line asks for. Texts point into argv, which outlives the run.
struct RunOptions {
  bool licence;              // /l
  bool licence_alone;        // /l and no other argument
  bool version_only;         // /v
  bool skip_driver_gate;     // /d
  bool check_only;           // /c
  DeviceChoice devices;      // /b and /t
  const char* file_name;     // the argument after /f, or null when /f or its value is missing
  const char* update_count;  // the argument after /n (which may itself be an option), or null
  CommandLineError error;    // the first reason the line cannot be carried out, if any
  const char* no_option;     // with kNoOption: the first argument that is no option
};

RunOptions read_options(int argc, char* const argv[]);
