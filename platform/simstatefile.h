// The simulated target's state file on disk: the platform reads it and
// replaces it whole; the sim parses and formats its text.
#pragma once

#include <sys/stat.h>

#include <string>

#include "sim/simstate.h"

// What a state file may hold at most: far more than any chip's state takes,
// so that a larger file (a device without end) is refused, not read whole.
enum { SIM_STATE_MAX_BYTES = 1 << 20 };

// What makes a file unfit to be a state file, as stat shows it (a folder, a
// device, a FIFO, a file too large); empty when it is fit.
std::string SimStateUnfit(const struct stat& info);

// Loads the file into state (which holds the defaults). Returns false with
// error set when the file cannot be read, is no regular file, is larger than
// SIM_STATE_MAX_BYTES or is malformed; *missing tells that
// the file does not exist (state then keeps the defaults).
bool SimLoadStateFile(const std::string& path, SimState* state, bool* missing, std::string* error);

// Replaces the file whole with the state (see platform/filereplace.h). Returns
// false with error set.
bool SimSaveStateFile(const std::string& path, const SimState& state, std::string* error);
