#include "platform/hostsleep.h"

#include <ctime>

void HostSleepNs(uint64_t ns) {
  timespec wait;
  wait.tv_sec = time_t(ns / 1000000000);
  wait.tv_nsec = long(ns % 1000000000);
  nanosleep(&wait, nullptr);
}
