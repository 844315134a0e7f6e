// The state of a simulated target, and the text file that keeps it between
// runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simchip.h"

// Values of SimState::chip besides an index into sim_chip_types.
enum { SIM_CHIP_NONE = -1, SIM_CHIP_UNKNOWN = -2 };

// A comment of the user's, written back with the line it belongs to: the
// line it stands before, or the line it ends.
struct SimComment {
  std::string line;  // the line's key: "chip" ... "fault busy-forever", "flash:", "0010:", "end"
  std::string text;  // from the '#' on
  bool at_end_of_line = false;
};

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
  bool erase_fails = false;
  bool no_direction_bit = false;
  uint8_t fuses = SIM_SHIPPED_FUSES;  // Fuse4..Fuse1 in bits 3..0, of a chip with fuses
  int spi_mode = -1;                  // -1: the chip's own
  bool lock_covers_all = true;        // lock bits guard the EEPROM and the user row too
  std::vector<SimComment> comments;   // the user's comments, in the order of the file
  uint8_t flash[SIM_CODE_MAX];
  uint8_t eeprom[SIM_EEPROM_MAX];
  uint8_t user_row[SIM_USER_ROW_MAX];

  SimState();
  unsigned CodeSize() const;
  // How the chip is built: that of its type (an unknown chip is an 89S52).
  const SimChipModel& Model() const;
  unsigned EepromSize() const;
  unsigned UserRowSize() const;
};

// Chip names of the state file: 89S51 ... 89S4051 (any case), none, or
// 0xXXXXXX. Returns false for anything else.
bool SimParseChip(const std::string& text, int* chip, uint32_t* signature);

// Index of a cable name in sim_cables, or -1.
int SimFindCable(const std::string& name);

// The check of what a run changes in a chip, the lock level and the flash
// (and the EEPROM, user row and fuses of a chip that has them), that the
// closing line of a written state file carries.
uint32_t SimStateCheck(const SimState& state);

// The byte that a write of the file in place puts first, where the text's
// first byte ('#') belongs, until all the rest of the text is there: a file
// that begins with it was cut short while it was written, and is refused.
enum : char { SIM_STATE_WRITING_MARK = '!' };

// Reads a state file's text into state, which holds the defaults for keys that
// the text leaves out. On a malformed line returns false with error set to
// "line N: what is wrong". A file that begins with the written file's first
// line must end with the closing line "end = CHECK" (or a bare "end", which
// takes the file without a check), so that a file cut short, or the head of a
// new text over the tail of an old one, is refused rather than taken for a chip.
// A file that begins with SIM_STATE_WRITING_MARK is refused.
bool SimParseState(const std::string& text, SimState* state, std::string* error);

// The state's text: the first line, the keys, the flash rows and the closing
// line with the check; each comment of the user's with its line.
std::string SimFormatState(const SimState& state);

// What the chip of the state is made of: its type, lock bits, fuses,
// oscillator and faults (not its memories, which SimLoadChip copies in).
SimChipSetup SimChipSetupOf(const SimState& state);

// Copies the memories of the state into its chip, and what the chip holds
// (memories, lock bits, fuses) back into the state.
void SimLoadChip(const SimState& state, SimChip* chip);
void SimStoreChip(const SimChip& chip, SimState* state);
