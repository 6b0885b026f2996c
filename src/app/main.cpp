// Entry point of the Linux world, whose arguments are UTF-8 already.
#include "app/options.h"
#include "app/utf8_console.h"

int main(int argc, char* argv[]) { return run_with_utf8_console(read_options(argc, argv)); }
