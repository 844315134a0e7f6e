// Special data commands: serial numbers and constant bytes patched into the
// images before writing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chip/device.h"
#include "programmer/images.h"
#include "programmer/options.h"

// The serial number of the run: read from the serial-number file, which stays
// open (and locked) from the insertion to the end of the run.
struct SerialNumber {
  uint32_t number = 0;
  FILE* file = nullptr;
};

// text is the argument from the switch letter C or D on.
void ParseSpecialCommand(Options& options, const char* text);
void CheckDestination(const Chip& chip, const char* name, SpecialTarget target, uint32_t address,
                      int count);
void InsertBytes(Images& images, const char* name, SpecialTarget target, uint32_t address,
                 const uint8_t* bytes, int count);
void InsertSpecialData(const Options& options, const Chip& chip, Images& images,
                       SerialNumber& serial);
void StoreNextSerial(const Options& options, SerialNumber& serial);
