// The pin driver of bit-bang adapters whose lines are written and read one
// state at a time (GPIO lines): the shared engine makes the pin states of
// each byte, and this driver holds every SCK phase for a timed wait on the
// host's monotonic clock, reading MISO while SCK is high. SCK rests low and
// MOSI changes only while SCK is low: a mode-0 chip takes it on the rising
// edge and changes MISO after the falling one; for a mode-1 chip, which
// takes MOSI on the falling edge, MOSI is held a quarter phase after it.
#pragma once

#include <cstdint>

#include "transport/bitbang.h"

// The host end of the lines: pin states in the engine's bits.
class TimedLines {
 public:
  virtual ~TimedLines() = default;
  // Drives every output to its level in state.
  virtual void Write(uint8_t state) = 0;
  // The pins as a state (only MISO is looked at).
  virtual uint8_t Read() = 0;
};

// Sends and receives bytes over such lines, with SCK phases never shorter
// than phase_ns, measured from the return of the write that made the edge.
// A phase_ns of 0 generates the chip's clock on the pins' XTAL line instead:
// each phase then holds xtal_rises rising edges of it, and XTAL runs through
// the waits.
class TimedLineDriver {
 public:
  TimedLineDriver(TimedLines& lines, const BitbangPins& pins, bool rst_active_high,
                  uint64_t phase_ns, unsigned xtal_rises, bool mode1 = false);

  // Drives the rest levels with RST active or inactive.
  void SetReset(bool active);
  // count bytes out; with rx, the bytes MISO answered are stored there (rx
  // may be tx).
  void Transfer(const uint8_t* tx, uint8_t* rx, unsigned count);
  // Waits at least ns on the host's clock: with XTAL running when generated,
  // else mostly asleep.
  void Wait(uint64_t ns);

 private:
  void Put(uint8_t state);
  void Edge(uint8_t state);
  void Phase();
  void HoldAfterFall();
  void XtalCycle();

  TimedLines& lines_;
  BitbangEngine engine_;
  const uint64_t phase_ns_;
  const unsigned xtal_rises_;
  const uint8_t xtal_;  // the XTAL bit where the clock is generated, else 0
  const bool mode1_;
  uint8_t rest_;
  uint8_t state_;         // the levels last written
  uint64_t edge_ns_ = 0;  // when the last SCK edge was made
};
