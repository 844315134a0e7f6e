// Adapters described by the user in a pin-map file: the LPT port's binder of
// the pin-map reader (transport/pinmap.h), which puts each signal on a pin
// of the port, with its direction, and collects the level groups.
#pragma once

#include <cstdio>

#include "transport/lpt/lptport.h"
#include "transport/pinmap.h"

// The wiring of the pin-map file; touches no port. Fails with exit code 70.
LptWiring ReadAdapterMap(const char* path);
// The same for a file already open; the caller closes it. Its lines are
// read in pieces of at most 511 characters, each a line of its own.
LptWiring ReadAdapterMapFrom(FILE* file);

// The signals of a map file as they are bound, and the pins already used.
struct MapBinding {
  LptWiring wiring;
  bool pin_used[LPT_PIN_COUNT] = {};
};
// One binding of a signal (MOSI, ..., ENABLE) to a pin ("D5", "~BUSY", ...).
void AssignPin(MapBinding* binding, const PinMapEntry& entry);
