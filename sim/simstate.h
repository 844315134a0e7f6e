// The state of a simulated target, and the text file that keeps it between
// runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simchip.h"

// Values of SimState::chip besides an index into sim_chip_types.
enum { SIM_CHIP_NONE = -1, SIM_CHIP_UNKNOWN = -2 };

struct SimState {
  int chip = 2;                  // index into sim_chip_types, or SIM_CHIP_NONE / SIM_CHIP_UNKNOWN
  uint32_t signature = 0;        // of an unknown chip
  int cable = 0;                 // index into sim_cables
  unsigned crystal_khz = 12000;  // 0: clocked only through XTAL1
  int lock = 0;
  bool power_from_port = false;  // power = lpt
  unsigned port_ns = 1000;       // virtual time of one port access
  std::vector<uint16_t> bad_cells;
  bool busy_forever = false;
  SimBusyRead busy_read = BUSY_COMPLEMENT;  // what a read answers during a write
  bool lock_stuck = false;
  bool no_direction_bit = false;
  std::vector<std::string> comments;  // the user's comment lines, written back as they were
  uint8_t flash[8192];

  SimState();
  unsigned CodeSize() const;
};

// Chip names of the state file: 89S51 ... 89LS52 (any case), none, or
// 0xXXXXXX. Returns false for anything else.
bool SimParseChip(const std::string& text, int* chip, uint32_t* signature);

// Index of a cable name in sim_cables, or -1.
int SimFindCable(const std::string& name);

// Reads a state file's text into state, which holds the defaults for keys that
// the text leaves out. On a malformed line returns false with error set to
// "line N: what is wrong".
bool SimParseState(const std::string& text, SimState* state, std::string* error);

std::string SimFormatState(const SimState& state);

// What the chip of the state is made of: its type, lock bits, oscillator and
// faults (not its flash, which the caller copies in).
SimChipSetup SimChipSetupOf(const SimState& state);

