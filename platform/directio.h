// Direct port I/O on x86 Linux (ioperm, inb, outb, outsb).
#pragma once

#include "platform/port.h"

// Asks for the three registers at base and gives the backend that reaches
// them, or null with *error set to the system's error number when the process
// may not do port I/O (ENOSYS where the machine has no port I/O at all). The
// backend is not yet the port in use: whether a port answers there is the
// caller's to check.
const PortBackend* DirectIoOpen(unsigned base, int* error);
