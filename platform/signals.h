// Interrupts: the signals that ask a run to stop while the adapter is on.
#pragma once

// From the first contact with the chip on, SIGINT, SIGTERM and SIGHUP only
// note that the run is to stop; a second one of them ends the process at once.
void CatchStopSignals();

// Ends the run through Fatal, with status 128 + the signal number, once a
// stop signal has come; called between chip commands and wait slices.
void StopIfInterrupted();
