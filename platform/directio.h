// Direct port I/O on x86 Linux (ioperm, inb, outb, outsb).
#pragma once

#include <memory>

#include "platform/port.h"

// Asks for the three registers at base and gives the port that reaches them,
// or null with *error set to the system's error number when the process may
// not do port I/O (ENOSYS where the machine has no port I/O at all). Whether
// a port answers there is the caller's to check.
std::unique_ptr<Port> DirectIoOpen(unsigned base, int* error);
