// Command-line options: one whole argument, a slash and one lower-case letter.
#pragma once

// Position of the first argument that is exactly "/<letter>", or -1 when there is none.
int find_option(int argc, char* const argv[], char letter);
