// The port backend of the simulated target (--sim, --sim=FILE).
#pragma once

// Builds the simulated port, cable and chip from the settings (or the state
// file) and makes it the port in use.
void SimPortOpen(unsigned base);
