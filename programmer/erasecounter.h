// The erase counter in the last two bytes of the code memory, and keeping the
// data memory across an erase.
#pragma once

#include <cstdint>

#include "common/image.h"

// The count read from the chip; 0xFFFF when not initialised or not readable.
extern uint16_t erase_counter_read;
// The count to write after the erase: forced by -n, or the read one plus one;
// 0xFFFF when nothing is to be written.
extern uint16_t erase_count_to_write;

// The file in the current folder that keeps the saved data memory.
extern const char saved_data_file[];

void ReadEraseCounter();
void SaveDataMemory(Image* saved_data);
// Keeps the saved data memory in saved_data_file when the run has to stop
// after the erase.
void SaveDataMemoryToFile(Image* saved_data);
void RestoreDataMemory(Image* saved_data);
void WriteEraseCounter();
