#include "app/options.h"

#include <cstring>

namespace {

// The letters of the options the tool knows.
const char kOptionLetters[] = "flvdbtnc";

// The argument after the first occurrence of the option, or null.
const char* value_of(int argc, char* const argv[], char letter) {
  const int position = find_option(argc, argv, letter);
  return position >= 0 && position + 1 < argc ? argv[position + 1] : nullptr;
}

bool is_option(const char* argument) {
  return argument != nullptr && argument[0] == '/' && argument[1] != '\0' && argument[2] == '\0' &&
         std::strchr(kOptionLetters, argument[1]) != nullptr;
}

// An option that takes the argument after it as its value.
bool takes_value(const char* argument) {
  return argument != nullptr && argument[0] == '/' && (argument[1] == 'f' || argument[1] == 'n') && argument[2] == '\0';
}

// The first argument that is neither an option nor the value of one (after any /f or /n: the
// value of an occurrence that does not count is passed over with it), or null.
const char* first_no_option(int argc, char* const argv[]) {
  for (int position = 1; position < argc; ++position) {
    if (is_option(argv[position]) || (position > 1 && takes_value(argv[position - 1]))) continue;
    return argv[position] != nullptr ? argv[position] : "";
  }
  return nullptr;
}

// A script whose variable came out empty, or a typo, must not end as a run that did its job.
void check_command_line(int argc, char* const argv[], RunOptions& options) {
  options.no_option = first_no_option(argc, argv);
  if (options.no_option != nullptr) {
    options.error = CommandLineError::kNoOption;
  } else if (find_option(argc, argv, 'f') >= 0 && options.file_name == nullptr) {
    options.error = CommandLineError::kFileNameMissing;
  } else if (find_option(argc, argv, 'n') >= 0 && options.update_count == nullptr) {
    options.error = CommandLineError::kCountMissing;
  }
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
  check_command_line(argc, argv, options);
  return options;
}
