// The port backend of the simulated target (--sim, --sim=FILE).
#pragma once

#include <memory>

#include "platform/port.h"

// Builds the simulated port, cable and chip from the settings (or the state
// file, which is locked for the whole run) at base. Fails with exit code 70,
// or 50 when another run held the state file for too long.
std::unique_ptr<Port> SimPortOpen(const SimSettings& settings, unsigned base);
