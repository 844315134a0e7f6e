// Port access: byte reads and writes of I/O ports and back-to-back buffer
// writes, behind one door. Nothing above this layer knows whether a byte goes
// to ppdev, to direct port I/O or to the simulated target.
#pragma once

#include <cstdint>
#include <memory>

// One open port backend. Each keeps its state in its own object, so that
// more than one can exist in a process.
class Port {
 public:
  virtual ~Port() = default;
  virtual uint8_t Read(unsigned port) = 0;
  virtual void Write(unsigned port, uint8_t value) = 0;
  virtual void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) = 0;
  // The backend's own time in nanoseconds: the monotonic clock for real
  // ports, the virtual time for the simulated one.
  virtual uint64_t ClockNs() = 0;
  // Releases the port once the adapter has been switched off; the simulated
  // target writes its state file here, which may end the run with a run
  // error. Runs once.
  virtual void Close() {}
};

// Base I/O addresses of LPT1, LPT2 and LPT3.
constexpr unsigned LPT_BASES[3] = {0x378, 0x278, 0x3BC};

// A new simulated target's settings: the chip named with +, the cable that
// the adapter switches select, whether the board has a crystal, and power
// from the port. A state file that exists keeps its own.
struct SimSettings {
  const char* file = nullptr;   // --sim=FILE; null for a target held in memory
  const char* chip = nullptr;   // 89S52, ...
  const char* cable = "nudap";  // a cable name of the state file
  bool crystal = true;          // false: the chip runs on the clock that kestrel generates
  bool power_from_port = false;
};

// Which backend a run asks for.
struct PortChoice {
  bool sim = false;  // --sim or --sim=FILE
  SimSettings sim_settings;
  const char* device = nullptr;  // --port=DEVICE; null to look one up
};

// An open port and its data writes per millisecond, timed with its own clock
// when it was opened; 0 when its clock did not move.
struct OpenedPort {
  std::unique_ptr<Port> port;
  unsigned measured_cycles_per_ms = 0;
};

// Opens the port at the LPT base address, choosing the backend: the simulated
// target (--sim), the ppdev node named with --port or found for the base, or
// direct port I/O where a port answers at the base (on Windows, in place of
// the last two, a port driver library through which a port answers there).
// Fails with exit code 70 when none can be had, naming the ports that the
// kernel lists. Then measures the port's write rate. The caller closes it.
OpenedPort OpenPort(const PortChoice& choice, unsigned base);
// The same, with the parport folder of /proc and the prefix of the ppdev
// nodes given (tests use a fake tree).
OpenedPort OpenPortFrom(const PortChoice& choice, unsigned base, const char* proc_dir,
                        const char* dev_prefix);

// The end of every open of a port: measures its write rate.
OpenedPort PortOpened(std::unique_ptr<Port> port, unsigned base);
