// The console: the standard descriptors, whether standard output is a
// terminal, and one key read.
#pragma once

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file the run opens later takes its place: with standard output closed, the
// messages would otherwise go into the first file opened, and with standard
// input closed a file could answer the checksum question.
void OpenStandardDescriptors();

bool StdoutIsTerminal();
// Whether a user at a terminal answers what is read from standard input.
bool StdinIsTerminal();

// --quiet: standard output goes to the null device until it is restored.
// Mute returns a descriptor of where it went (-1 when it could not be
// muted); Unmute sends it back there, and Mute again with that descriptor
// mutes it once more. Unmute with keep false closes that descriptor.
int MuteStdout(int saved = -1);
void UnmuteStdout(int saved, bool keep = true);

// The width of the terminal that standard output shows on; 0 when it cannot
// be had.
int TerminalColumns();

// Waits for one key and returns it, without echo and without Enter when
// standard input is a terminal; otherwise reads one byte of standard input.
// Returns -1 at the end of input.
int ReadKey();
