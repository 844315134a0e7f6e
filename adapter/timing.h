// Timing by counted port writes, and the serial bit transfer.
#pragma once

#include <cstdint>

extern int command_writes;  // port writes of one 4-byte command

void Delayus(uint32_t us, bool no_xtal);
uint8_t SpiByte(uint8_t value);
void SpiSend(uint8_t value);
void SpiTransfer(int count, uint8_t* buffer);
void ResetPulse(uint32_t us);
