// A simulated target served in real time, for the libraries that stand in
// for a port driver (the ppdev shim, the simulated dlportio.dll): it is read
// from a state file and written back to it, and it is a port of the state's
// port_ns speed in real time: each access takes that long, and the chip's
// clock is the real time since start_ns. The program itself does not use it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "sim/simtarget.h"

struct RealTimeSim {
  std::string path;  // the state file
  int fd = -1;       // the state file, open and locked while a state is loaded
  SimState* state = nullptr;
  SimTarget* target = nullptr;  // null while no state is loaded
  uint64_t start_ns = 0;        // the real time that is the chip's time 0
};

// Locks the state file at path (as a run of the program does, waiting for
// another that holds it), reads it and builds the target from it. Returns
// false with error set, and nothing loaded, when the file cannot be had.
bool RealTimeSimLoad(RealTimeSim* sim, const std::string& path, std::string* error);

// Writes what the chip holds back to the state file and frees the target;
// nothing to do while none is loaded. Returns false with error set when the
// state could not be written.
bool RealTimeSimSave(RealTimeSim* sim, std::string* error);

// Frees the target without writing anything back, and lets the file go.
void RealTimeSimDrop(RealTimeSim* sim);

// The chip sees an access at the time it begins; the target's own count of
// port_ns per access then brings its clock to the time the access ends.
// Returns the real time the access began, for RealTimeSimEndAccess.
inline uint64_t RealTimeSimBeginAccess(RealTimeSim* sim) {
  const uint64_t start = MonotonicClockNs();
  sim->target->AdvanceClockTo(start - sim->start_ns);
  return start;
}

// Waits until the access that began at start has taken port_ns.
inline void RealTimeSimEndAccess(const RealTimeSim& sim, uint64_t start) {
  while (MonotonicClockNs() - start < sim.state->port_ns) {
  }
}
