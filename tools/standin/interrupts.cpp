// What the program's platform code that a stand-in carries calls of the
// program itself.
#include "platform/signals.h"

// The state file's lock waits for another holder in slices, stopping between
// them where the program was interrupted. In a stand-in the interrupts belong
// to the program it serves, which stops at its own next step once the wait
// is over; so there is nothing to stop here.
void StopIfInterrupted() {}
