// The erase counter in the last two bytes of the code memory, and keeping the
// data memory across an erase.
#pragma once

#include <cstdint>

#include "common/codelist.h"

// The count read from the chip; 0xFFFF when not initialised or not readable.
extern uint16_t erase_counter_read;

void ReadEraseCounter();
void SaveDataMemory(CodeList* saved_data);
// Keeps the saved data memory in "(eeprom).sav" when the run has to stop
// after the erase.
void SaveDataMemoryToFile(CodeList* saved_data);
void RestoreDataMemory(CodeList* saved_data);
void WriteEraseCounter();
