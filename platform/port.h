// Port access: byte reads and writes of I/O ports and back-to-back buffer
// writes, behind one door. Nothing above this layer knows whether a byte goes
// to ppdev, to direct port I/O or to the simulated target.
#pragma once

#include <cstdint>

struct PortBackend {
  uint8_t (*read)(unsigned port);
  void (*write)(unsigned port, uint8_t value);
  void (*write_buffer)(unsigned port, const uint8_t* buffer, unsigned count);
  uint64_t (*clock_ns)();  // the backend's own time in nanoseconds
  void (*close)();         // release the port; may be null
};

extern const PortBackend* port_backend;

// Base I/O addresses of LPT1, LPT2 and LPT3.
constexpr unsigned LPT_BASES[3] = {0x378, 0x278, 0x3BC};

// Data writes per millisecond that the port in use made when it was opened,
// timed with its own clock; 0 when it was not measured.
extern unsigned port_measured_cycles_per_ms;

// Opens the port at the LPT base address, choosing the backend: the simulated
// target (--sim), the ppdev node named with --port or found for the base, or
// direct port I/O where a port answers at the base (on Windows, in place of
// the last two, a port driver library through which a port answers there). Fails with exit code 70
// when none can be had, naming the ports that the kernel lists. Then measures
// the port's write rate. The port is closed when the process exits. A port
// already in use is kept.
void PortOpen(unsigned base);
// The same, with the parport folder of /proc and the prefix of the ppdev
// nodes given (tests use a fake tree).
void PortOpenFrom(unsigned base, const char* proc_dir, const char* dev_prefix);

// The monotonic clock in nanoseconds: the clock of the hardware backends.
uint64_t MonotonicClockNs();

// Makes backend the port in use (the open logic and tests use it).
void PortUse(const PortBackend* backend);

// The end of every open of a port: registers the close of the port in use,
// which then runs after the adapter's release, and measures its write rate.
void PortOpened(unsigned base);

inline uint8_t PortRead(unsigned port) { return port_backend->read(port); }
inline void PortWrite(unsigned port, uint8_t value) { port_backend->write(port, value); }
inline void PortWriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  port_backend->write_buffer(port, buffer, count);
}
inline uint64_t PortClockNs() { return port_backend->clock_ns(); }
