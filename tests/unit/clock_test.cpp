// The host's wait: never shorter than asked, and asleep for all but its last
// stretch.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

uint64_t ThreadCpuNs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// From an SCK phase, which is spun whole, to waits that sleep first.
TEST(Clock, AWaitIsNeverShorterThanAsked) {
  for (const uint64_t ns : {0ull, 700ull, 90000ull, 100000ull, 110000ull, 3000000ull}) {
    const uint64_t start = MonotonicClockNs();
    WaitSinceNs(start, ns);
    EXPECT_GE(MonotonicClockNs() - start, ns) << ns << " ns";
  }
  // Counted from its start: what has passed before the call counts.
  const uint64_t start = MonotonicClockNs();
  WaitSinceNs(start, 1000000);
  WaitSinceNs(start, 2000000);
  EXPECT_GE(MonotonicClockNs() - start, 2000000u);
}

// A long wait gives the processor back: it costs a small part of its length
// in processor time, however loaded the machine is.
TEST(Clock, ALongWaitSleeps) {
  const uint64_t cpu = ThreadCpuNs();
  WaitSinceNs(MonotonicClockNs(), 50000000);
  EXPECT_LT(ThreadCpuNs() - cpu, 10000000u);
}

}  // namespace
