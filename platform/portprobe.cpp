#include "platform/portprobe.h"

namespace {

constexpr unsigned DATA = 0, STATUS = 1, CONTROL = 2;
constexpr uint8_t CONTROL_DATA_INPUT = 0x20;  // 1: data lines high impedance

// The byte reads back as written.
bool Holds(Port& port, unsigned base, uint8_t value) {
  port.Write(base + DATA, value);
  return port.Read(base + DATA) == value;
}

constexpr unsigned RUN_WRITES = 128;
constexpr unsigned RUNS = 8;
// No port writes faster than this; a clock that claims more is not believed
// beyond it, which keeps the bit patterns of a slow oscillator bounded.
constexpr unsigned MAX_CYCLES_PER_MS = 100000;

}  // namespace

bool PortAnswers(Port& port, unsigned base, const char** reason) {
  if (port.Read(base + STATUS) == 0xFF) {
    *reason = "the status register reads FF";
    return false;
  }
  const uint8_t control = port.Read(base + CONTROL);
  if (control & CONTROL_DATA_INPUT) {
    port.Write(base + CONTROL, control & ~CONTROL_DATA_INPUT);
  }
  const uint8_t held = port.Read(base + DATA);
  const bool answers = Holds(port, base, 0x55) && Holds(port, base, 0xAA);
  if (!answers || !Holds(port, base, held)) {
    port.Write(base + DATA, held);
    *reason = "the data register does not read back what was written";
    return false;
  }
  return true;
}

unsigned MeasureWriteRate(Port& port, unsigned base) {
  uint8_t run[RUN_WRITES];
  const uint8_t held = port.Read(base + DATA);
  for (uint8_t& byte : run) byte = held;
  uint64_t fastest_ns = UINT64_MAX;
  for (unsigned i = 0; i < RUNS; ++i) {
    const uint64_t start = port.ClockNs();
    port.WriteBuffer(base + DATA, run, RUN_WRITES);
    const uint64_t ns = port.ClockNs() - start;
    if (ns < fastest_ns) fastest_ns = ns;
  }
  if (fastest_ns == 0) return 0;
  // Rounded up: a rate counted high gives phases that are longer, never shorter.
  const uint64_t rate = (uint64_t{RUN_WRITES} * 1000000 + fastest_ns - 1) / fastest_ns;
  return rate < MAX_CYCLES_PER_MS ? static_cast<unsigned>(rate) : MAX_CYCLES_PER_MS;
}
