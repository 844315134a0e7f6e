// The console of the fuzz targets: the key that answers the HEX reader's
// checksum question comes from the input, not from a terminal.
#include "platform/console.h"
#include "tools/fuzz/fuzz_console.h"

int fuzz_key = -1;

bool StdoutIsTerminal() { return false; }

int ReadKey() { return fuzz_key; }
