// What belongs to the process rather than to one run: the only mutable state
// at namespace scope in the program, each with why it must be.
//
// - The trace level (base/messages.cpp). Traces go to the process's standard
//   output from every layer, down to the port's open and the pin-map reader;
//   passing the level into each would put it into every signature. Set once,
//   right after the command line is parsed.
// - The stop signal (platform/signals.cpp; on Windows the stop signal and
//   whether stops are held off, platform/signals_windows.cpp): a signal
//   handler (a console control handler on Windows, which runs in a thread of
//   its own) can reach nothing else. The run checks it between chip commands
//   and wait slices.
#pragma once

// Traces up to level are shown (0 to 10; 0 shows only level-0 traces).
void SetTraceLevel(int level);
int TraceLevel();
