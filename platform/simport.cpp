#include "platform/simport.h"

#include "programmer/messages.h"

void SimPortOpen(unsigned) { Fatal(EXIT_SETTINGS, "The simulated target is not available yet\n"); }
