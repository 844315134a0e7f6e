// Special data commands: serial numbers and constant bytes patched into the
// images before writing.
#pragma once

#include <cstdint>
#include <cstdio>

// Values of SpecialCommand::target.
enum SpecialTarget {
  NO_COMMAND = 0,
  CODE_PLAIN = 1,  // -c*
  CODE_LDI = 2,    // -c?: the value goes into the immediates of LDI words
  DATA_PLAIN = 3,  // -d*
};

// One command as given on the command line; all empty at start.
struct SpecialCommand {
  int32_t target;
  int32_t count;     // number of value bytes
  uint32_t address;  // destination in the target memory
  int32_t value;     // OSCCAL: its number
  const char* file;  // SERNO: the serial-number file
  uint8_t* bytes;    // BYTES: count bytes
};

extern SpecialCommand osccal_cmd;
extern SpecialCommand serno_cmd;
extern SpecialCommand bytes_cmd;

extern uint32_t serial_number;  // as read from the serial-number file
extern FILE* serial_file;       // open from the insertion to the end of the run

// text is the argument from the switch letter C or D on.
void ParseSpecialCommand(char* text);
void CheckDestination(const char* name, int target, uint32_t address, int count);
void InsertBytes(const char* name, int target, uint32_t address, const uint8_t* bytes, int count);
void InsertSpecialData();
void StoreNextSerial();
