#include "platform/clock.h"

#include <ctime>

namespace {

// A sleep ends about 70 µs after it was due (the timer slack of 50 µs and
// the wake-up), seldom more than 100 µs: the last 100 µs of a wait are spun.
constexpr uint64_t SPIN_NS = 100000;

void SleepNs(uint64_t ns) {
  timespec wait;
  wait.tv_sec = time_t(ns / 1000000000);
  wait.tv_nsec = long(ns % 1000000000);
  nanosleep(&wait, nullptr);
}

}  // namespace

uint64_t MonotonicClockNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + now.tv_nsec;
}

void WaitSinceNs(uint64_t start, uint64_t ns) {
  for (;;) {
    const uint64_t passed = MonotonicClockNs() - start;
    if (passed >= ns) return;
    if (ns - passed > SPIN_NS) SleepNs(ns - passed - SPIN_NS);
  }
}
