// The host's clock: the monotonic time that the hardware backends and the
// transports time with, and the one wait they take on it.
#pragma once

#include <cstdint>

// The monotonic clock in nanoseconds.
uint64_t MonotonicClockNs();

// Returns once ns have passed since start, a reading of MonotonicClockNs:
// never sooner. While much of the wait is left it sleeps, giving the
// processor back; the last stretch, which a sleep could overshoot, it spins,
// so that a short wait (an SCK phase) is all spun and a long one ends on time.
void WaitSinceNs(uint64_t start, uint64_t ns);
