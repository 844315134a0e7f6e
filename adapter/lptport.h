// The PC parallel port: registers, the pin table, and where each chip signal
// lies on the port.
#pragma once

#include <cstdint>

// Base I/O address of LPT n, n = 1..3.
int LptBase(int n);
