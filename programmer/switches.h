// The switch parser: turns the arguments into the run's options.
#pragma once

#include "programmer/options.h"

// Parses the arguments after the program name. Returns only when every
// argument was valid; raises the run error on errors (70) and after the
// help (0). The arguments are left as they are.
Options ParseCommandLine(int argc, char** argv);

extern const char help_hint[];
// What -c and -d name here, for a user of the general-purpose AVR programmer,
// whose -c names the programmer.
extern const char file_switch_hint[];
