#include <ctime>

#include "platform/port.h"

uint64_t MonotonicClockNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + now.tv_nsec;
}
