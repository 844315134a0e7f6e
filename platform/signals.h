// Interrupts: the signals that ask a run to stop while the adapter is on.
#pragma once

// From the first contact with the chip on, SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and SIGPIPE only note that the run is to stop; so does a second one, and a
// third ends the process at once. SIGXFSZ is ignored from then on, so that a
// file beyond the user's size limit is a failed write. A signal that was ignored when the program
// started (a background job of a script, a run under nohup) stays ignored. Blocking file I/O is not
// restarted after a signal, so a run waiting on a FIFO stops too.
void CatchStopSignals();

// Ends the run through Fatal, with status 128 + the signal number, once a
// stop signal has come; called between chip commands and wait slices, and
// where a file operation failed, since the signal may have cut it short.
void StopIfInterrupted();

// Holds off the stop signals for the rest of the process. Registered as the
// newest release once the adapter is on, so that a further signal cannot cut
// short the adapter's release or the writing of what the run keeps.
void HoldStopSignals();

// Between the chips of a series (--repeat): the stop signals held off by
// HoldStopSignals are let through again, and one that came meanwhile is
// noted now.
void ResumeStopSignals();

// Whether a stop signal has come.
bool StopRequested();
