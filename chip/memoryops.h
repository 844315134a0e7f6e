// Memory-wide operations: program, read, blank check and verify.
#pragma once

#include "chip/device.h"
#include "chip/memory.h"
#include "image/image.h"
#include "transport/transport.h"

// Writes the image into memory.
void Program(Chip& chip, Transport& transport, Memory memory, const Image& image);
// Reads the whole memory into image, in chunks of 512 (code) or 32 bytes.
void Read(const Chip& chip, Transport& transport, Memory memory, Image* image);
// Blank-checks the memories given; gives those that are not blank.
BlankFlags BlankCheck(const Chip& chip, Transport& transport, const BlankFlags& memories);
// True when memory holds the image and, where asked for, its gaps are blank.
bool Verify(const Chip& chip, Transport& transport, Memory memory, const Image& image);
