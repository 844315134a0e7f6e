// The simulated target: a virtual parallel port with a cable and a chip behind
// it, driven only through the three port registers, in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/simcable.h"
#include "sim/simchip.h"
#include "sim/simstate.h"

// Port registers, as offsets from the port's base address.
enum SimRegister : unsigned { SIM_DATA = 0, SIM_STATUS = 1, SIM_CONTROL = 2 };

class SimTarget {
 public:
  explicit SimTarget(const SimState& state);

  // One port access each; every access (and every byte of a buffer write)
  // advances the virtual clock by port_ns.
  uint8_t Read(unsigned reg);
  void Write(unsigned reg, uint8_t value);
  void WriteBuffer(unsigned reg, const uint8_t* bytes, size_t count);

  uint64_t ClockNs() const { return now_ns_; }
  // Moves the virtual clock on to now_ns; it never goes back. A port that
  // runs in real time sets it before each access.
  void AdvanceClockTo(uint64_t now_ns) {
    if (now_ns > now_ns_) now_ns_ = now_ns;
  }
  uint64_t Accesses() const { return accesses_; }

  // Copies what the chip holds now (memories, lock bits, fuses) into state.
  void StoreState(SimState* state) const;

  const SimChip& Chip() const { return chip_; }
  uint8_t ChipPins() const { return chip_pins_; }  // ChipPin levels at the chip's inputs

 private:
  void WriteData(uint8_t value);
  void WriteControl(uint8_t value);
  void BuildLevels();

  const SimCable& cable_;
  SimChip chip_;
  const bool power_from_port_;
  const bool no_direction_bit_;
  const uint64_t port_ns_;
  uint64_t now_ns_ = 0;
  uint64_t accesses_ = 0;

  uint8_t data_ = 0;        // data register as last written
  uint8_t control_ = 0;     // control register bits 0..5 as last written
  uint8_t lines_seen_ = 0;  // data lines as the cable sees them
  uint8_t chip_pins_ = 0;   // chip inputs as last passed to the chip
  // What the cable makes of each data byte under the present control pins.
  SimCableLevels levels_[256];
};
