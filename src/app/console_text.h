// Texts the tool writes to standard output without the logger.
#pragma once

void print_usage();
void print_licence_notice();
