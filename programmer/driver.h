// The run driver's own checks.
#pragma once

#include "chip/device.h"
#include "programmer/images.h"
#include "programmer/options.h"

// Compares the identified chip with the requested one. must_know false
// tolerates a chip that was not recognised.
void CheckDevice(const Options& options, Chip& chip, bool must_know);

// Refuses the requested operations that the chip's lock level forbids.
void CheckLock(const Options& options, const Chip& chip);

// Moves the part of the code image at and above the code size into the data
// image.
void SplitCombinedImage(const Chip& chip, Images& images);

// Ends the run with "Can't fit" when an image reaches beyond its memory.
void FitTest(const Options& options, const Chip& chip, const Images& images);

// The whole run, in its fixed order. Returns the exit status of a run that
// reached its end.
int RunKestrel(int argc, char** argv);
