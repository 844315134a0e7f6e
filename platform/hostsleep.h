// Sleeping on the host: the long waits of the transports that are timed by
// the host's clock give the processor back.
#pragma once

#include <cstdint>

// Sleeps about ns nanoseconds, perhaps less: a caller that must wait at
// least that long checks MonotonicClockNs afterwards.
void HostSleepNs(uint64_t ns);
