// Adapters described by the user in a pin-map file.
#pragma once

#include <cstdio>

// Reads the pin-map file, names the adapter and opens it on the port at base.
void OpenAdapterMap(const char* path, int base);
// Binds the signals of the file to LPT pins; touches no port.
void ReadAdapterMap(const char* path);
// The same for a file already open; the caller closes it.
void ReadAdapterMapFrom(FILE* file);
// One binding of a signal (MOSI, ..., ENABLE) to a pin ("D5", "~BUSY", ...).
void AssignPin(const char* signal, const char* pin);
