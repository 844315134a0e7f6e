// The simulated target's state file on disk: the platform reads it and
// replaces it whole; the sim parses and formats its text.
#pragma once

#include <string>

#include "sim/simstate.h"

// Loads the file into state (which holds the defaults). Returns false with
// error set when the file cannot be read or is malformed; *missing tells that
// the file does not exist (state then keeps the defaults).
bool SimLoadStateFile(const std::string& path, SimState* state, bool* missing, std::string* error);

// Replaces the file whole with the state (see platform/filereplace.h). Returns
// false with error set.
bool SimSaveStateFile(const std::string& path, const SimState& state, std::string* error);
