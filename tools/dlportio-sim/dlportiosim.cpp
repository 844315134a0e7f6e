// A simulated port driver: dlportio.dll with the three DLPortIO functions,
// serving a parallel port from a simulated target kept in the state file named
// by KESTREL_DLPORTIO_SIM. The Windows twin of the ppdev shim: with it beside
// kestrel.exe, the program's real port driver backend runs end to end.
//
// Like the shim it is a port of the state file's port_ns speed in real time:
// each access (each byte of a buffer write) takes that long, and the chip's
// clock is the real time since the library was loaded.
//
// The port lies at the base address in KESTREL_DLPORTIO_BASE (decimal, or hex
// with 0x; 0x278 when not set). No port answers at any other address: reads
// there see a floating bus (0xFF), writes go nowhere. Without the state file
// variable, or with one that cannot be read, the library refuses to load, so
// a program goes on to look for another driver.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/simrealtime.h"
#include "sim/simtarget.h"

namespace {

unsigned base = 0x278;
RealTimeSim sim;  // its time 0 is the loading of the library

std::string Environment(const char* name) {
  char value[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// A state file that cannot be read keeps the library from loading: DLPortIO
// has no way to report a failure later.
bool Load() {
  const std::string path = Environment("KESTREL_DLPORTIO_SIM");
  if (path.empty()) return false;
  const std::string base_text = Environment("KESTREL_DLPORTIO_BASE");
  if (!base_text.empty()) base = strtoul(base_text.c_str(), nullptr, 0);
  std::string error;
  if (!RealTimeSimLoad(&sim, path, &error)) {
    fprintf(stderr, "simulated port driver: %s, %s\n", path.c_str(), error.c_str());
    return false;
  }
  sim.start_ns = MonotonicClockNs();
  return true;
}

void Save() {
  std::string error;
  if (!RealTimeSimSave(&sim, &error)) {
    fprintf(stderr, "simulated port driver: %s: %s\n", sim.path.c_str(), error.c_str());
  }
}

bool AtPort(ULONG port) { return port >= base && port <= base + SIM_CONTROL; }

}  // namespace

extern "C" {

__declspec(dllexport) UCHAR WINAPI DlPortReadPortUchar(ULONG port) {
  if (!AtPort(port)) return 0xFF;
  const uint64_t start = RealTimeSimBeginAccess(&sim);
  const uint8_t value = sim.target->Read(port - base);
  RealTimeSimEndAccess(sim, start);
  return value;
}

__declspec(dllexport) VOID WINAPI DlPortWritePortUchar(ULONG port, UCHAR value) {
  if (!AtPort(port)) return;
  const uint64_t start = RealTimeSimBeginAccess(&sim);
  sim.target->Write(port - base, value);
  RealTimeSimEndAccess(sim, start);
}

__declspec(dllexport) VOID WINAPI
    DlPortWritePortBufferUchar(ULONG port, PUCHAR buffer, ULONG count) {
  if (!AtPort(port)) return;
  for (ULONG i = 0; i < count; ++i) {
    const uint64_t start = RealTimeSimBeginAccess(&sim);
    sim.target->Write(port - base, buffer[i]);
    RealTimeSimEndAccess(sim, start);
  }
}

// Loads only when a readable state file is named; writes the state back when the
// program unloads the library or ends.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return Load();
  if (reason == DLL_PROCESS_DETACH) Save();
  return TRUE;
}

}  // extern "C"
