#include "app/options.h"

namespace {

// The argument after the first occurrence of the option, or null.
const char* value_of(int argc, char* const argv[], char letter) {
  const int position = find_option(argc, argv, letter);
  return position >= 0 && position + 1 < argc ? argv[position + 1] : nullptr;
}

}  // namespace

int find_option(int argc, char* const argv[], char letter) {
  for (int position = 1; position < argc; ++position) {
    const char* argument = argv[position];
    if (argument != nullptr && argument[0] == '/' && argument[1] == letter && argument[2] == '\0') {
      return position;
    }
  }
  return -1;
}

RunOptions read_options(int argc, char* const argv[]) {
  RunOptions options = {};
  options.licence = find_option(argc, argv, 'l') >= 0;
  options.licence_alone = options.licence && argc == 2;
  options.version_only = find_option(argc, argv, 'v') >= 0;
  options.skip_driver_gate = find_option(argc, argv, 'd') >= 0;
  options.check_only = find_option(argc, argv, 'c') >= 0;
  options.devices.skip_batteries = find_option(argc, argv, 'b') >= 0;
  options.devices.touch_panel = find_option(argc, argv, 't') >= 0;
  options.file_name = value_of(argc, argv, 'f');
  options.update_count = value_of(argc, argv, 'n');
  return options;
}
