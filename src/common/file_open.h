// Opening a named file for reading, by its UTF-8 name, the same way on both worlds.
#pragma once

#include <cstdio>

// The file opened for binary reading, or null when the name is not valid UTF-8, the file cannot
// be opened, or it is not a file on a disk (a directory, a named pipe, a console or another
// device). Opening never waits on the file. Says nothing: the caller logs what it means.
std::FILE* open_regular_file(const char* utf8_name);
