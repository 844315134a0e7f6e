// The erase counter in the last two bytes of the code memory, and keeping the
// data memory across an erase.
#pragma once

#include <cstdint>

#include "chip/device.h"
#include "image/image.h"
#include "programmer/options.h"
#include "transport/transport.h"

struct EraseCounter {
  // The count read from the chip; 0xFFFF when not initialised or not readable.
  uint16_t read = 0xFFFF;
  // The count to write after the erase: forced by -n, or the read one plus
  // one; 0xFFFF when nothing is to be written.
  uint16_t to_write = 0xFFFF;
};

// The file in the current folder that keeps the saved data memory.
extern const char saved_data_file[];

void ReadEraseCounter(const Options& options, const Chip& chip, Transport& transport,
                      EraseCounter& counter);
void SaveDataMemory(const Options& options, const Chip& chip, Transport& transport,
                    Image* saved_data);
// Keeps the saved data memory in saved_data_file when the run has to stop
// after the erase.
void SaveDataMemoryToFile(Image* saved_data);
void RestoreDataMemory(Chip& chip, Transport& transport, Image* saved_data);
// Writes the count into the counter's bytes, unless the code image uses them:
// then they belong to the code memory again (chip.counter_on goes off).
void WriteEraseCounter(const Options& options, Chip& chip, Transport& transport,
                       const Image& code_image, const EraseCounter& counter);
