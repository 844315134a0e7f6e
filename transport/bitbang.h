// What the bit-bang transports share (FTDI data lines, GPIO lines): the chip
// signals on numbered lines as data, the pin-map file that binds them, and
// the engine that turns serial bytes into a stream of pin states and reads
// MISO back from the samples of that stream. How the states reach the lines
// (streamed in batches, or written one at a time with timed waits) is the
// transport's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The chip's shortest SCK phase, high or low, in its own clocks.
constexpr unsigned BITBANG_PHASE_CLOCKS = 8;

// That phase at an oscillator of osc_khz (> 0), rounded up to whole
// nanoseconds.
uint64_t BitbangPhaseNs(unsigned osc_khz);

// A chip signal on one line of an 8-line bit-bang port; line -1: none.
struct BitbangLine {
  int8_t line = -1;
  bool inverted = false;  // the line carries the complement of the signal
};

// The bit of a line in the pin states; 0 for no line.
uint8_t BitbangBit(const BitbangLine& line);

struct BitbangPins {
  BitbangLine sck;
  BitbangLine mosi;
  BitbangLine miso;
  BitbangLine rst;
  BitbangLine xtal;  // the chip's clock, where kestrel generates it (-o0)

  // The lines kestrel drives; XTAL only where it generates the clock.
  uint8_t OutputMask(bool xtal_generated) const;
};

// A chip signal's line in a transport's pin-map file: an FTDI data line, or
// an offset on a GPIO chip; line -1: none.
struct MapLine {
  int line = -1;
  bool inverted = false;  // "~": the line carries the complement of the signal
};

// What a transport's pin-map file binds: MOSI, MISO, SCK and RESET, and
// XTAL where the file gives it.
struct BitbangMap {
  std::string name = "(null)";  // the adapter's name, safe to print
  MapLine sck, mosi, miso, rst, xtal;
};

// How a transport names its lines in a pin-map file.
struct BitbangLineNames {
  const char* port;                      // the kind of line in messages: "FTDI"
  int (*find)(const std::string& name);  // the line of a name (upper case); -1: none
};

// Binds the text of a pin-map file (transport/pinmap.h) to the transport's
// lines, each line once; the group signals of the LPT port have no meaning
// here. Returns false with error set to the message ("adapter: ...\n").
bool ReadBitbangMap(std::string_view text, const BitbangLineNames& names, BitbangMap* map,
                    std::string* error);
// The same for the file at path, of at most 64 KB; ends the run with exit
// code 70 on any fault of the file.
BitbangMap ReadBitbangMapFile(const char* path, const BitbangLineNames& names);

// Pin states for the serial bytes: each bit is phase_states states with SCK
// low and MOSI set, then phase_states with SCK high; a mode-0 chip takes MOSI
// on the rising edge and changes MISO after the falling one. With
// hold_states, the last hold_states of the low phase come after the high
// phase, with the bit still on MOSI, so that a mode-1 chip, which takes MOSI
// on the falling edge, sees it settled there. Where the clock is generated,
// XTAL changes with every state.
class BitbangEngine {
 public:
  BitbangEngine(const BitbangPins& pins, bool rst_active_high, unsigned phase_states,
                bool xtal_generated, unsigned hold_states = 0);

  // States per serial byte.
  unsigned ByteStates() const { return 16 * phase_states_; }
  const BitbangPins& Pins() const { return pins_; }
  uint8_t OutputMask() const { return pins_.OutputMask(xtal_generated_); }

  // The levels with SCK and MOSI low and RST active or inactive (XTAL low).
  uint8_t Levels(bool rst_active) const;

  // Write the states into out, which has room for them; each returns the
  // number written. Bytes: count * ByteStates() states, RST active. Idle:
  // count states of Levels(rst_active).
  unsigned Bytes(const uint8_t* bytes, unsigned count, uint8_t* out);
  unsigned Idle(unsigned count, bool rst_active, uint8_t* out);

  // The signal level of MISO in a sample of the pins.
  bool Miso(uint8_t sample) const;

  // The bytes that MISO answered during states written by Bytes: samples
  // holds the samples of those states and of at least one state after them
  // (a sample shows the pins as the state before it left them).
  void Answer(const uint8_t* samples, unsigned count, uint8_t* bytes) const;

 private:
  uint8_t Clocked(uint8_t levels);

  BitbangPins pins_;
  bool rst_active_high_;
  unsigned phase_states_;
  bool xtal_generated_;
  unsigned hold_states_;
  bool xtal_high_ = false;
};
