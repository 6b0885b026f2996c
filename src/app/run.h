// One invocation of the tool, from logging set-up to the exit code.
#pragma once

int run_ulpmcflash(int argc, char* argv[]);
