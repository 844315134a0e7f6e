// The one door through which the chip commands reach the chip: serial bytes
// on MOSI/MISO/SCK, the RST line, the target's power where the adapter has
// it, and waits. The parallel-port cables are one family behind it; a USB
// bit-bang chip, GPIO lines or a hardware SPI are others. More than one can
// exist in a process: each keeps all of its state in its own object.
#pragma once

#include <cstdint>
#include <string>

// How fast a transport moves bits, in units of its own choosing ("cycles":
// port writes for the parallel port, nanoseconds for a transport timed by the
// host clock). The chip layer derives its poll budget and the part of a
// write cycle that the next bits cover from these numbers alone.
// The SPI mode that a chip's serial interface speaks: 0 takes MOSI on the
// rising SCK edge and changes MISO after the falling one; 1 takes MOSI on the
// falling edge and changes MISO on the rising one. SPI_MODE_UNSURE is a chip
// whose mode no data sheet on hand establishes: only a timing that suits
// both modes serves it.
enum SpiMode : uint8_t { SPI_MODE_0, SPI_MODE_1, SPI_MODE_UNSURE };

struct TransportPace {
  unsigned cycles_per_ms;   // cycles in one millisecond
  unsigned bit_cycles;      // one serial bit that is only sent
  unsigned command_cycles;  // one 4-byte command whose answer is read
  unsigned clock_khz;       // the chip's clock where the transport generates it, else 0
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Switches the adapter on: lines driven, RST active, power, enable. Prints
  // what the cable reports ("Power ON").
  virtual void On() = 0;
  // Releases RST, switches enable and power off and hands the lines back, so
  // that the chip runs its program. Prints "Reset pin released" and what else
  // it switched off. A release that fails (RST not made inactive, the lines
  // not handed back) prints what failed and ends with a run error (exit code
  // 70), without the "Reset pin released" line.
  virtual void Off() = 0;

  // Sends count bytes on MOSI, most significant bit first; MISO is not read.
  virtual void Send(const uint8_t* bytes, unsigned count) = 0;
  // Sends count bytes and replaces each with the byte that MISO answered
  // during it (full duplex).
  virtual void Transfer(uint8_t* bytes, unsigned count) = 0;

  // Makes RST inactive for us microseconds, or for one bit time when us is 0,
  // then active again.
  virtual void ResetPulse(uint32_t us) = 0;
  // Waits us microseconds, never less; the chip's clock keeps running where
  // the transport generates it.
  virtual void Wait(uint32_t us) = 0;

  virtual TransportPace Pace() const = 0;

  // Sets up the serial clock for a chip of this SPI mode, before On or
  // between commands; false when the transport cannot speak it. A transport that says nothing
  // speaks mode 0 only (a hardware SPI fixed in mode 0 reads a mode-1 chip
  // one bit late).
  virtual bool UseSpiMode(SpiMode mode) { return mode == SPI_MODE_0; }
  // What to check when no chip answers (the signature reads all ones or all
  // zeros), in the terms of this transport: for a board's own lines, the
  // lines the run used.
  virtual std::string NoAnswerHint() const {
    return "Check the wiring, the target's power, the crystal (-o) and the reset polarity (-ar).";
  }

  // An optional bulk path for transports whose answers cost a round trip:
  // TransferLater is Transfer whose answer may arrive only at the next Sync
  // (bytes must stay valid until then), and BatchSize is how many byte
  // writes the chip layer may send before it checks them. By default every
  // answer comes at once and each byte write is checked before the next.
  virtual void TransferLater(uint8_t* bytes, unsigned count) { Transfer(bytes, count); }
  virtual void Sync() {}
  virtual unsigned BatchSize() const { return 1; }

  // Whether the chip's page frames (a page read or write of 256 bytes in one
  // frame) pass through; where they do not, the chip layer reads and writes
  // byte by byte.
  virtual bool PageFrames() const { return true; }

  // The device the transport opened, as the production log names it (a USB
  // chip with its serial number); empty where the options name it already.
  virtual std::string OpenedDevice() const { return {}; }
};
