// The simulated FTDI bus that both FTDI stand-ins serve through their own
// functions: the stand-in libftdi1 (tools/ftdi-shim) and the simulated
// ftd2xx.dll (tools/ftd2xx-sim). It holds the chips on the bus and the one
// that is open, with the target of a state file wired straight to its data
// lines, in real time. It is set up from the environment:
//
//   KESTREL_FTDI_DEVICES  the chips, VID:PID:SERIAL in hex, comma-separated
//                         (one FT232R, 0403:6001:KS000001, when not set; an
//                         empty value: none)
//   KESTREL_FTDI_SIM      the state file of the target, locked while a chip
//                         is open and written back when it is closed (none
//                         named: the chip does not open)
//   KESTREL_FTDI_WIRING   SIGNAL=LINE pairs, SCK, MOSI, MISO, RST and XTAL
//                         (default "SCK=0,MISO=1,MOSI=2,XTAL=3,RST=4"); a '~'
//                         before the line inverts it
//   KESTREL_FTDI_CLOCK_FACTOR  the pin states run this many times 16 per baud
//                         value given (as the library makes of it: libftdi 4
//                         times in bit-bang mode, D2XX once)
//   KESTREL_FTDI_LATENCY_US    the latency timer, whatever is set
//   KESTREL_FTDI_FAIL     what goes wrong: "access" and "claim" for the stand-ins
//                         to answer, "transfer:N" (the chip is unplugged at
//                         the N-th write: that write and all after it fail)
//
// Synchronous bit-bang as FTDI's application notes tell it: each state
// written first samples the pins, then drives the outputs; the samples are
// one state behind; the pins hold between writes. Lines not driven read high
// (the chip's pull-ups), except MISO, which the target drives; a line not
// driven reaches the target low (the board's pull-downs hold RST inactive).
// The samples come back as AN232B-04 tells: a USB packet (62 samples on a
// full-speed chip, 510 on a high-speed one) as soon as it is full, and what
// is left after the last full packet when the latency timer, started by its
// first sample, runs out. Out of bit-bang mode the lines are the serial
// port's: TXD (D0) idles high, RTS# (D2) and DTR# (D4) are the inverse of the
// modem-control state (both off when the chip opens, so both pins high),
// the others are inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/simstate.h"
#include "sim/simwired.h"

struct FtdiBusChip {
  uint16_t vendor;
  uint16_t product;
  std::string serial;
};

// An FT2232H, FT4232H or FT232H: USB high speed, packets of 512 bytes.
bool FtdiHighSpeed(uint16_t product);

class FtdiBus {
 public:
  // Reads the bus, its wiring and its faults from the environment, afresh
  // while no chip is open (a test changes them between runs). clock_factor is
  // the states' factor where KESTREL_FTDI_CLOCK_FACTOR does not say.
  void Load(unsigned clock_factor);
  const std::vector<FtdiBusChip>& Chips() const { return chips_; }
  const std::string& Fail() const { return fail_; }

  // Opens the chip at position in Chips(): locks and loads the state file.
  // False with error set when it cannot be had.
  bool Open(size_t position, std::string* error);
  bool IsOpen() const { return target_ != nullptr; }
  size_t OpenChip() const { return open_chip_; }
  // Writes the state back and lets the file go; false with error set when
  // it could not be written. Nothing to do while no chip is open.
  bool Close(std::string* error);
  // The chip was unplugged (KESTREL_FTDI_FAIL=transfer:N): it answers nothing.
  bool Unplugged() const { return unplugged_; }
  // Unplugs the chip at the next write, as transfer:N does.
  void UnplugAtNextWrite() { fail_write_ = writes_ + 1; }

  // The latency timer, unless KESTREL_FTDI_LATENCY_US fixes it.
  void SetLatencyNs(uint64_t ns);
  // A bit-bang mode with the lines in mask driven (synchronous: the pins
  // are sampled), or none: the serial port's lines.
  void SetBitMode(uint8_t mask, bool bitbang, bool synchronous);
  bool Bitbang() const { return bitbang_; }
  // The modem-control state; -1 leaves a line as it is.
  void SetModemLines(int dtr, int rts);
  // The baud value given: the states run 16 x baud x the clock factor a second.
  void SetBaud(unsigned baud) { baud_ = baud; }

  // Clocks the states out; false when the chip is unplugged at this write.
  bool Write(const uint8_t* states, size_t count);
  // The samples that have reached the host by now.
  size_t Ready();
  // Waits until count samples (at most those taken) have reached the host;
  // how many that is.
  size_t WaitFor(size_t count);
  // Takes up to count of the samples that have reached the host.
  size_t Take(uint8_t* samples, size_t count);
  void Purge();

  // The levels of the data lines now, the lines driven, and the pins of the
  // target's chip (PIN_SCK and so on) as last driven.
  uint8_t Pins() const;
  uint8_t Mask() const { return mask_; }
  uint8_t ChipPins() const { return target_ ? target_->Pins() : chip_pins_; }

 private:
  struct Wire {
    uint8_t chip_pin;  // PIN_SCK...; 0 for MISO
    int line;
    bool inverted;
  };
  struct Sample {
    uint8_t pins;
    uint64_t at;  // chip time
  };

  void DriveChip(uint64_t now_ns);
  void SerialPortLines();
  uint64_t Now() const;
  // The next packet after the samples that have reached the host: its end
  // and the chip time when it is sent.
  void NextPacket(size_t* end, uint64_t* sent) const;

  std::vector<FtdiBusChip> chips_;
  std::vector<Wire> wires_;
  int miso_line_ = -1;
  bool miso_inverted_ = false;
  std::string fail_;
  long fail_write_ = 0;  // 0: none
  long writes_ = 0;
  bool unplugged_ = false;
  unsigned clock_factor_ = 1;
  uint64_t fixed_latency_ns_ = 0;  // 0: none

  size_t open_chip_ = 0;
  std::string state_path_;
  int state_fd_ = -1;
  SimState state_;
  std::unique_ptr<SimWiredChip> target_;
  uint8_t chip_pins_ = 0;  // the target's pins when it was closed

  uint8_t mask_ = 0;   // lines driven
  uint8_t latch_ = 0;  // what the outputs drive
  bool bitbang_ = false, synchronous_ = false;
  bool dtr_ = false, rts_ = false;
  unsigned baud_ = 9600;
  uint64_t start_ns_ = 0;    // the host time that is the chip's time 0
  uint64_t busy_until_ = 0;  // chip time when the last state written has been clocked
  uint64_t latency_ns_ = 16000000;
  size_t packet_ = 62;
  std::deque<Sample> samples_;
  size_t ready_ = 0;   // samples at the front that have reached the host
  uint64_t sent_ = 0;  // chip time when the last of them went out
};
