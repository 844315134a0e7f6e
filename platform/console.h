// The console: whether standard output is a terminal, and one key read.
#pragma once

bool StdoutIsTerminal();

// Waits for one key and returns it, without echo and without Enter when
// standard input is a terminal; otherwise reads one byte of standard input.
// Returns -1 at the end of input.
int ReadKey();
