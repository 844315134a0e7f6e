// The run driver's own checks.
#pragma once

#include "programmer/options.h"

// Compares the identified chip with the requested one. must_know false
// tolerates a chip that was not recognised.
void CheckDevice(const Options& options, bool must_know);

// Refuses the requested operations that the chip's lock level forbids.
void CheckLock(const Options& options);

// Moves the part of code_image at and above the code size into data_image.
void SplitCombinedImage();

// Ends the run with "Can't fit" when an image reaches beyond its memory.
void FitTest(const Options& options);

// The whole run, in its fixed order. Returns the exit status of a run that
// reached its end.
int RunKestrel(int argc, char** argv);
