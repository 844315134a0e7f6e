#include <windows.h>

#include "platform/clock.h"

namespace {

// Sleep counts whole milliseconds and may end a tick late: only a wait with
// more than two of them left sleeps, and the last one is spun.
constexpr uint64_t SPIN_NS = 1000000;
constexpr uint64_t SLEEP_FROM_NS = 2000000;

}  // namespace

uint64_t MonotonicClockNs() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return uint64_t(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = now.QuadPart;
  // Whole seconds first, so that the product cannot overflow.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

void WaitSinceNs(uint64_t start, uint64_t ns) {
  for (;;) {
    const uint64_t passed = MonotonicClockNs() - start;
    if (passed >= ns) return;
    if (ns - passed > SLEEP_FROM_NS) Sleep(DWORD((ns - passed - SPIN_NS) / 1000000));
  }
}
