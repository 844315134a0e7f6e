// Opening the files that the program reads: HEX files and pin-map files.
#pragma once

#include <cstdio>

// Opens the file for reading in text mode; null when it cannot be opened or
// is a folder, which this platform opens but which holds no lines to read.
FILE* OpenForReading(const char* path);
