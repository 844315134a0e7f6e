// Memory-wide operations: program, read, blank check and verify.
#pragma once

#include "transport/transport.h"
#include "image/image.h"
#include "chip/device.h"

// Bits of the memories that a blank check covers.
enum BlankFlags { BLANK_CODE = 1, BLANK_DATA = 2 };

// Writes the image into memory (a MemoryIndex).
void Program(Chip& chip, Transport& transport, int memory, const Image& image);
// Reads the whole memory into image, in chunks of 512 (code) or 32 bytes.
void Read(const Chip& chip, Transport& transport, int memory, Image* image);
// Blank-checks the memories in flags (BlankFlags); gives the flags of those
// that are not blank.
int BlankCheck(const Chip& chip, Transport& transport, int flags);
// True when memory holds the image and, where asked for, its gaps are blank.
bool Verify(const Chip& chip, Transport& transport, int memory, const Image& image);
