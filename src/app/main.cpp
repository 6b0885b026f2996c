#include "app/run.h"

int main(int argc, char* argv[]) { return run_ulpmcflash(argc, argv); }
