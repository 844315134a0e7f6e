#include <windows.h>

#include "platform/hostsleep.h"

void HostSleepNs(uint64_t ns) { Sleep(DWORD(ns / 1000000)); }
