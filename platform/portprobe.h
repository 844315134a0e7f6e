// Probes of a port that work through any backend's own functions, so that
// every backend of every platform shares them.
#pragma once

#include "platform/port.h"

// True when a parallel port answers at base: its status register does not
// read FF, and its data register reads back two patterns and then the byte it
// held, which it is left holding. Otherwise false, with *reason saying what
// failed. Nothing is written when the status register reads FF; data lines
// that float are made driven first, since the data register then reads the
// lines instead of what was written.
bool PortAnswers(Port& port, unsigned base, const char** reason);

// Data writes per millisecond of the port at base, timed with the backend's
// clock over runs of buffer writes of the byte that the data register holds,
// so nothing changes on the pins. The fastest run counts, since any other may
// have been interrupted. 0 when the clock does not move.
unsigned MeasureWriteRate(Port& port, unsigned base);
