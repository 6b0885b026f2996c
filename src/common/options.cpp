/*
 * Finds an option by comparing three characters in turn, so a shorter argument is never read past
 * its end.
 */
#include "common/options.h"

int find_option(int argc, char* const argv[], char letter) {
  for (int position = 1; position < argc; ++position) {
    const char* argument = argv[position];
    if (argument != nullptr && argument[0] == '/' && argument[1] == letter && argument[2] == '\0') {
      return position;
    }
  }
  return -1;
}
