// The fuses of the chips that have them (the 89S8253): the fuse list of -F,
// and its write and check on the chip.
#pragma once

#include <cstdint>
#include <string>

#include "chip/device.h"
#include "transport/transport.h"

// Fuse bits as the chip reads and writes them: Fuse4..Fuse1 in bits 3..0.
// A list names some of them: mask has their bits, value what they become.
struct FuseChange {
  uint8_t mask = 0;
  uint8_t value = 0;
};

// Reads a fuse list: NAME=VALUE items, separated by commas, in any case
// (the parser has made it upper case):
//   isp=on|off            Fuse1, serial programming (off: only a 12 V
//                         parallel programmer enables it again)
//   x2=on|off             Fuse2, the x2 clock mode
//   userrow=on|off        Fuse3, writes of the user signature row
//   clock=crystal|external  Fuse4, the crystal oscillator or a clock on XTAL1
// isp=off and clock=external must be confirmed with a '!' after the value.
// An empty list changes nothing. Returns false with error set to what is
// wrong with the list.
bool ParseFuseList(const char* list, FuseChange* change, std::string* error);

// The fuses in words: "isp=on, x2=off, userrow=on, clock=crystal".
std::string FuseText(uint8_t fuses);

// Reads the fuses, changes the bits of the list, writes them and reads them
// back: a fuse that did not take its value ends the run with 10.
void ProgramFuses(const Chip& chip, Transport& transport, const FuseChange& change);
// Compares the fuses with the list; true when each named fuse has its value.
bool VerifyFuses(Transport& transport, const FuseChange& change);
