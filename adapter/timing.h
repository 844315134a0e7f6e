// Timing by counted port writes, and the serial bit transfer.
#pragma once

#include <cstdint>

extern unsigned port_cycles_per_ms;  // port writes per millisecond used for timing
extern bool xtal_generated;      // the layer generates the chip clock on XTAL
extern uint8_t xtal_mask;        // XTAL's data bit; 0 when XTAL is unassigned
extern int setup_writes;         // SCK-low writes per bit
extern int hold_writes;          // SCK-high writes per bit when only sending
extern int read_hold_writes;     // SCK-high writes per bit before MISO is read
extern int command_writes;       // port writes of one 4-byte command
extern uint8_t* zero_pattern;    // data bytes that send a 0 bit
extern uint8_t* one_pattern;     // data bytes that send a 1 bit
extern uint8_t* reset_pattern;   // data bytes of the shortest RESET release

// Settles port_cycles_per_ms for the port at base: forced by -p, else one
// write per microsecond; the rate measured when the port was opened where it
// is faster.
void SettleLptRate(unsigned base);
// Derives the SCK phases from the oscillator and prepares the bit patterns.
void SetupTiming();
void BuildPatterns(int setup, int hold, bool generate);

// Waits us microseconds with pairs of data writes; with the generated clock
// (and no_xtal false) XTAL runs during the wait. Never returns before us
// microseconds have passed on the port's clock.
void Delayus(uint32_t us, bool no_xtal);
uint8_t SpiByte(uint8_t value);
void SpiSend(uint8_t value);
void SpiTransfer(int count, uint8_t* buffer);
// Releases RESET for us microseconds, or for one bit time when us is 0.
void ResetPulse(uint32_t us);
