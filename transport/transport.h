// The one door through which the chip commands reach the chip: whole serial
// programming commands, entering and leaving serial programming, a reset
// pulse and waits. The parallel-port cables are one family behind it; a USB
// bit-bang chip, GPIO lines or a hardware SPI are others, and an adapter
// whose firmware speaks to the chip (a USBasp, an ArduinoISP) takes each
// command as a message. More than one can exist in a process: each keeps all
// of its state in its own object and owns the device it opened.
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

  // Puts the chip into serial programming: the lines driven, the target's
  // power and the cable's enable switched on where the adapter has them, and
  // RST active, so that the chip takes the programming enable. A firmware
  // that owns RST enters its programming mode here. Prints what the cable
  // reports ("Power ON").
  virtual void On() = 0;
  // Takes the chip out of serial programming so that it runs its program:
  // RST inactive, enable and power off, the lines handed back (a firmware
  // that owns RST leaves its programming mode). Prints "Reset pin released"
  // and what else it switched off. A release that fails (RST not made
  // inactive, the lines not handed back) prints what failed and ends with a
  // run error (exit code 70), without the "Reset pin released" line.
  virtual void Off() = 0;
  // A reset pulse that restarts serial programming: RST inactive for us
  // microseconds (one bit time when us is 0), then active again, so that the
  // chip takes a new programming enable. A firmware that owns RST leaves and
  // enters its programming mode, which may hold RST inactive longer.
  virtual void ResetPulse(uint32_t us) = 0;
  // Waits us microseconds, never less; the chip's clock keeps running where
  // the transport generates it.
  virtual void Wait(uint32_t us) = 0;

  // One whole serial programming command: the count bytes of out sent, most
  // significant bit first (a 4-byte command, or a page command with its
  // header and data bytes). The bytes that MISO answered during the last
  // answered bytes of out land in answer (answered <= count; answer may be
  // those bytes of out themselves): 4 for a command whose whole answer frame
  // is wanted, 1 for a byte read, the page's bytes for a page read, 0 for a
  // write.
  virtual void Command(const uint8_t* out, unsigned count, uint8_t* answer, unsigned answered) = 0;

  // The queued form, for transports whose answers cost a round trip:
  // CommandLater is Command whose answer may arrive only at the next Sync
  // (answer must stay valid until then), and BatchSize is how many byte
  // writes the chip layer may send before it checks them. By default every
  // answer comes at once and each byte write is checked before the next.
  virtual void CommandLater(const uint8_t* out, unsigned count, uint8_t* answer,
                            unsigned answered) {
    Command(out, count, answer, answered);
  }
  virtual void Sync() {}
  virtual unsigned BatchSize() const { return 1; }

  // The optional capabilities: each query says whether the transport offers
  // it, and the chip layer calls a capability only where it is offered; where
  // it is not, the chip layer does the work with plain commands.
  //
  // Page reads: Command carries a page read command with its data bytes.
  // Without, a page is read with one read command per byte.
  virtual bool PageReads() const { return false; }
  // Page writes: WritePage sends a page write command, its header_bytes of
  // header, then count data bytes. A chip that loads the page whole takes
  // the bytes at once (byte_by_byte false; the caller waits its write
  // cycle); a chip that writes each byte as it arrives takes them one at a
  // time (byte_by_byte true), each followed by a wait of byte_wait_us where
  // that is not 0. Without, the memory is written byte by byte.
  virtual bool PageWrites() const { return false; }
  virtual void WritePage(const uint8_t* header, unsigned header_bytes, const uint8_t* bytes,
                         unsigned count, bool byte_by_byte, uint32_t byte_wait_us);
  // Checked byte writes, for a firmware that polls by itself: CheckedWrite
  // sends write (4 bytes), lets cycle_us of write cycle pass, then reads with
  // read (4 bytes, the answer in its fourth) until the location holds
  // write[3] or poll_us have passed; true when it came to hold it. Without,
  // the chip layer reads back and polls.
  virtual bool ChecksWrites() const { return false; }
  virtual bool CheckedWrite(const uint8_t* write, const uint8_t* read, uint32_t cycle_us,
                            uint32_t poll_us);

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

  // The device the transport opened, as the production log names it (a USB
  // chip with its serial number); empty where the options name it already.
  virtual std::string OpenedDevice() const { return {}; }
};

// A transport that clocks the serial bytes itself, bit by bit on lines that
// the host drives (the parallel port, an FTDI chip in bit-bang mode, GPIO
// lines, a hardware SPI): each command is composed from Send and Transfer,
// so that the pin patterns stay those of its pieces. It carries page
// commands of any length.
class BitTransport : public Transport {
 public:
  // Sends count bytes on MOSI, most significant bit first; MISO is not read.
  virtual void Send(const uint8_t* bytes, unsigned count) = 0;
  // Sends count bytes and replaces each with the byte that MISO answered
  // during it (full duplex).
  virtual void Transfer(uint8_t* bytes, unsigned count) = 0;
  // Transfer whose answer may arrive only at the next Sync (bytes must stay
  // valid until then).
  virtual void TransferLater(uint8_t* bytes, unsigned count) { Transfer(bytes, count); }

  // The bytes without an answer go out as one Send, those answered as one
  // Transfer (TransferLater for CommandLater); an empty piece is left out.
  void Command(const uint8_t* out, unsigned count, uint8_t* answer, unsigned answered) override;
  void CommandLater(const uint8_t* out, unsigned count, uint8_t* answer,
                    unsigned answered) override;
  bool PageReads() const override { return true; }
  bool PageWrites() const override { return true; }
  // The header as one Send, then the bytes as one Send, or byte by byte
  // with the waits between them.
  void WritePage(const uint8_t* header, unsigned header_bytes, const uint8_t* bytes, unsigned count,
                 bool byte_by_byte, uint32_t byte_wait_us) override;
};
