// A tiny bit-banging SPI master for the simulator's own tests: it drives the
// chip through the port registers of a SimTarget, with the wiring written
// down here from the cable's description, independently of kestrel's bit
// layer.
#pragma once

#include <cstdint>

#include "sim/simtarget.h"

// Where a cable puts the chip's signals on the port.
struct Wiring {
  uint8_t mosi, sck, rst, xtal;  // data-register bits
  uint8_t miso;                  // status-register bit
  bool miso_inverted;            // the port inverts that status bit (BUSY)
  uint8_t enable_data;           // data bits held high while working
  uint8_t control;               // control register while working
};

// Wires only: MOSI D5, SCK D6, RST D4, XTAL1 D3, MISO on ACK.
constexpr Wiring NUDAP_WIRING = {0x20, 0x40, 0x10, 0x08, 0x40, false, 0x00, 0x00};

class SpiMaster {
 public:
  SpiMaster(SimTarget& target, const Wiring& wiring = NUDAP_WIRING)
      : target_(target), wiring_(wiring) {
    target_.Write(SIM_CONTROL, wiring_.control);
  }

  int phase_writes = 10;    // port writes per SCK phase
  bool clock_xtal = false;  // toggle XTAL1 on every write (the chip has no crystal)
  // MOSI changes one write after SCK falls, not with it, as a chip that
  // samples on the falling edge needs.
  bool hold_mosi = false;
  // MISO is read at the end of the low phase, as a mode-0 SPI master reads
  // it at the rising edge, instead of at the end of the high phase.
  bool sample_at_rise = false;
  uint8_t extra = 0;  // further data bits to hold high (power lines)

  SimTarget& target() { return target_; }

  // n writes of the resting byte (RST high, SCK and MOSI low).
  void Idle(int n, bool rst = true) {
    for (int i = 0; i < n; ++i) Put(rst ? wiring_.rst : 0);
  }

  void WaitUs(uint64_t us) {
    const uint64_t end = target_.ClockNs() + us * 1000;
    while (target_.ClockNs() < end) Put(wiring_.rst);
  }

  // RST low for a while, then high, then `settle` writes before the first bit.
  void Reset(int settle = 200) {
    Idle(20, false);
    Idle(settle);
  }

  uint8_t Byte(uint8_t out) {
    uint8_t in = 0;
    uint8_t held = 0;  // each byte begins and ends with MOSI low
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t mosi = (out >> bit) & 1 ? wiring_.mosi : 0;
      for (int i = 0; i < phase_writes; ++i) Put(wiring_.rst | (hold_mosi && i == 0 ? held : mosi));
      if (sample_at_rise) in = static_cast<uint8_t>(in << 1 | (MisoHigh() ? 1 : 0));
      for (int i = 0; i < phase_writes; ++i) Put(wiring_.rst | mosi | wiring_.sck);
      if (!sample_at_rise) in = static_cast<uint8_t>(in << 1 | (MisoHigh() ? 1 : 0));
      held = mosi;
    }
    if (hold_mosi) Put(wiring_.rst | held);
    Put(wiring_.rst);
    return in;
  }

  // One 4-byte frame; gives the fourth byte back (the chip's answer).
  uint8_t Frame(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Byte(a);
    Byte(b);
    Byte(c);
    return Byte(d);
  }

  uint8_t Enable() { return Frame(0xAC, 0x53, 0x00, 0x00); }
  uint8_t Signature(uint8_t k) { return Frame(0x28, k, 0x00, 0x00); }
  uint8_t Read(unsigned address) { return Frame(0x20, address >> 8, address & 0xFF, 0x00); }
  void Write(unsigned address, uint8_t value) { Frame(0x40, address >> 8, address & 0xFF, value); }
  void Erase() { Frame(0xAC, 0x80, 0x00, 0x00); }
  void LockBit(int n) { Frame(0xAC, static_cast<uint8_t>(0xE0 | n), 0x00, 0x00); }
  int LockBits() { return (Frame(0x24, 0x00, 0x00, 0x00) >> 2) & 7; }

  // Reset, programming enable; true when the chip echoed 0x69.
  bool Connect() {
    Reset();
    return Enable() == 0x69;
  }

  // Polls like a programmer: two reads that agree in bit 7 mean ready.
  bool Ready(unsigned address) { return ((Read(address) ^ Read(address)) & 0x80) == 0; }

  bool MisoHigh() {
    const bool bit = target_.Read(SIM_STATUS) & wiring_.miso;
    return bit != wiring_.miso_inverted;
  }

 private:
  void Put(uint8_t levels) {
    uint8_t byte = levels | wiring_.enable_data | extra;
    if (clock_xtal) {
      xtal_ = !xtal_;
      if (xtal_) byte |= wiring_.xtal;
    }
    target_.Write(SIM_DATA, byte);
  }

  SimTarget& target_;
  Wiring wiring_;
  bool xtal_ = false;
};
