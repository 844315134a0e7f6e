#include "adapter/timing.h"

#include "programmer/messages.h"

int command_writes = 0;

[[noreturn]] static void NotYet() { Fatal(EXIT_SETTINGS, "Bit transfer is not available yet\n"); }

void Delayus(uint32_t, bool) { NotYet(); }
uint8_t SpiByte(uint8_t) { NotYet(); }
void SpiSend(uint8_t) { NotYet(); }
void SpiTransfer(int, uint8_t*) { NotYet(); }
void ResetPulse(uint32_t) { NotYet(); }
