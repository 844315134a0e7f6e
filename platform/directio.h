// Direct port I/O on x86 Linux (ioperm, inb, outb, outsb).
#pragma once

// Asks for the three registers at base and makes them the port in use.
// Returns 0, or the system's error number when the process may not do port
// I/O (ENOSYS where the machine has no port I/O at all).
int DirectIoOpen(unsigned base);
