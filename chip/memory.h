// The memories of a chip, and a choice of them: what the command line and
// the run name without needing the device table or the memory passes.
#pragma once

#include <cstdint>

// The code memory, the data memory (EEPROM) and the user signature row, a
// memory of its own for the commands and the memory operations; the run
// reads and writes the row only with --user-row.
enum class Memory : uint8_t { code, data, user_row };

// "CODE memory", "DATA memory" or "USER row".
const char* MemoryTitle(Memory memory);

// The memories of a blank check (-b, -bC, -bD): those that it covers, or
// those that it found not blank.
struct BlankFlags {
  bool code = false;
  bool data = false;
  bool Any() const { return code || data; }
};
