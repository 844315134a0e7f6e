// A chip wired straight to a host's lines, with no cable between: a board
// that powers the chip itself, and four or five wires from the host's GPIO
// header or SPI controller to RST, SCK, MOSI, MISO and XTAL1. A line that the
// host does not drive (an input, or one handed back) is pulled low on the
// board, as RST's own pull-down does on the chip.
#pragma once

#include <cstdint>

#include "sim/simchip.h"
#include "sim/simstate.h"

class SimWiredChip {
 public:
  // The chip of the state, with its memories, powered from time 0.
  explicit SimWiredChip(const SimState& state);

  // The host drives these levels (PIN_MOSI, PIN_SCK, PIN_RST, PIN_XTAL1) at
  // now_ns; a pin left out is low.
  void Drive(uint8_t pins, uint64_t now_ns);
  uint8_t Pins() const { return pins_; }
  bool Miso() const { return chip_.Miso(); }

  // Copies what the chip holds now (memories, lock bits, fuses) into state.
  void StoreState(SimState* state) const;

  const SimChip& Chip() const { return chip_; }

 private:
  SimChip chip_;
  uint8_t pins_ = 0;
};
