// The LPT port's switches as values: the cable kind and its settings, which
// the command line holds before any port is opened.
#pragma once

// The cable the adapter switches select.
enum AdapterKind {
  NUDAP = 0,         // wires only, the default
  BYTEBLASTER = 1,   // -ab
  STK = 3,           // -as
  ANY_BUFFERED = 4,  // -aa: STK first, then ByteBlaster
  XILINX = 5,        // -ax
  MAP_FILE = 6,      // -am
};

// What the command line says about the cable, the board's clock and the port.
struct LptSettings {
  AdapterKind kind = NUDAP;           // -a
  bool outputs_hiz = false;           // -az: data lines driven only while the adapter is on
  bool reset_inverted = false;        // -ar
  bool power_from_lpt = false;        // -ap
  bool force = false;                 // -!: a buffered cable that is not found is used all the same
  int osc_khz = 800;                  // -o; 0: the cable generates the chip's clock on XTAL
  int sck_divider = 1;                // -o0,N
  unsigned forced_cycles_per_ms = 0;  // -p N,us; 0 when not forced
};
