// The simulated target's state file on disk: the platform holds it, reads it
// and replaces it whole; the sim parses and formats its text.
#pragma once

#include <sys/stat.h>

#include <string>

#include "sim/simstate.h"

// What a state file may hold at most: far more than any chip's state takes,
// so that a larger file (a device without end) is refused, not read whole.
// A run never writes more than this either, so it never leaves a file that
// the next run refuses.
enum { SIM_STATE_MAX_BYTES = 1 << 20 };

// What makes a file unfit to be a state file, as stat shows it (a folder, a
// device, a FIFO, a file too large); empty when it is fit.
std::string SimStateUnfit(const struct stat& info);

// Opens the state file for a run, creating it when missing, and takes a lock
// on it for the whole run (it lasts while *fd stays open), so that two runs
// on one simulated chip take turns. Only a regular file that may be written
// is taken; anything else is refused with error set. *timed_out tells that
// another run held it too long.
bool SimLockStateFile(const std::string& path, int* fd, bool* timed_out, std::string* error);

// Loads the file open on fd (the one that was locked) into state, which holds
// the defaults; an empty file keeps them. Returns false with error set when
// the file cannot be read, is no regular file, is larger than
// SIM_STATE_MAX_BYTES or is malformed.
bool SimLoadStateFile(int fd, SimState* state, std::string* error);

// Replaces the file at path whole with the state (see platform/filereplace.h);
// fd is the file as it was locked. Where the name no longer leads to that
// file (it was replaced or moved during the run), nothing there is written:
// the state goes to a new file beside it, which the error names. Returns
// false with error set.
bool SimSaveStateFile(const std::string& path, int fd, const SimState& state, std::string* error);
