// The engine of the bit-bang adapters (GPIO lines, USB bit-bang chips): the
// chip's signals as bits of the adapter's pin word, and the turning of serial
// bytes into pin words and of sampled pin words back into bytes. The serial
// clock follows SPI mode 0: SCK rests low, MOSI changes while SCK is low, the
// chip takes MOSI on the rising edge, and MISO, which the chip changes after
// the falling edge, is read while SCK is high.
#pragma once

#include <cstdint>

// The chip's shortest SCK phase, high or low, in its own clocks.
constexpr unsigned BITBANG_PHASE_CLOCKS = 8;

// That phase at an oscillator of osc_khz (> 0), rounded up to whole
// nanoseconds.
uint64_t BitBangPhaseNs(unsigned osc_khz);

// Where each signal lies in the pin word; a mask of 0 is a signal the
// adapter does not have.
struct BitBangPins {
  uint32_t sck;
  uint32_t mosi;
  uint32_t miso;          // an input
  uint32_t rst;
  uint32_t xtal;          // generates the chip's clock (-o0); 0 when not wired
  bool rst_inverted;      // RST is active low on this board
};

// The outputs with SCK, MOSI and XTAL low and RST active or not.
uint32_t BitBangRest(const BitBangPins& pins, bool rst_active);

// The two pin words of each bit of byte, most significant bit first, after
// rest (which holds RST and whatever else stays): SCK low with the bit on
// MOSI, then SCK high with it. Writes 16 words to words.
void BitBangByteWords(const BitBangPins& pins, uint32_t rest, uint8_t byte, uint32_t* words);

// The byte that MISO gave in the eight pin words read while SCK was high.
uint8_t BitBangByteFromSamples(const BitBangPins& pins, const uint32_t* samples);

// The host end of a bit-bang adapter whose pin words are set and read one at
// a time (GPIO lines).
class BitBangLines {
 public:
  virtual ~BitBangLines() = default;
  // Drives every output to its level in word.
  virtual void Write(uint32_t word) = 0;
  // The input pins (MISO) as a pin word.
  virtual uint32_t Read() = 0;
};

// Sends and receives bytes over such lines, with SCK phases that are timed
// on the host's monotonic clock, never shorter than phase_ns, measured from
// the return of the write that made the edge. A phase_ns of 0 generates the
// chip's clock on XTAL instead: each phase then holds xtal_rises rising edges
// of it, and XTAL runs through the waits.
class BitBangEngine {
 public:
  BitBangEngine(BitBangLines& lines, const BitBangPins& pins, uint64_t phase_ns,
                unsigned xtal_rises);

  // Drives the rest levels with RST active or inactive.
  void SetReset(bool active);
  // count bytes out; with rx, the bytes MISO answered are stored there (rx
  // may be tx).
  void Transfer(const uint8_t* tx, uint8_t* rx, unsigned count);
  // Waits at least ns on the host's clock, with XTAL running when generated.
  void Wait(uint64_t ns);

 private:
  void Put(uint32_t word);
  void Edge(uint32_t word);
  void Phase();

  BitBangLines& lines_;
  const BitBangPins pins_;
  const uint64_t phase_ns_;
  const unsigned xtal_rises_;
  uint32_t rest_;
  uint32_t word_;             // the levels last written
  uint64_t edge_ns_ = 0;      // when the last SCK edge was made
};
