// The parallel-port transport: the built-in cables and pin-map files, the
// timing by counted port writes, and the serial bit transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/port.h"
#include "transport/lpt/lptport.h"
#include "transport/lpt/lptsettings.h"
#include "transport/transport.h"

struct AdapterSetup;  // a built-in cable's wiring

// The SCK phases in port writes and the bit patterns that make them.
struct LptTiming {
  unsigned cycles_per_ms = 1000;  // port writes per millisecond used for timing
  bool xtal_generated = false;    // the chip's clock is generated on XTAL
  uint8_t xtal_mask = 0;          // XTAL's data bit; 0 when XTAL is unassigned
  int setup_writes = 0;           // SCK-low writes per bit
  // Of those, the writes after SCK falls that hold the bit on MOSI, for a
  // chip that takes MOSI on the falling edge (SPI mode 1); 0 in mode 0.
  int tail_writes = 0;
  int hold_writes = 0;                 // SCK-high writes per bit when only sending
  int read_hold_writes = 0;            // SCK-high writes per bit before MISO is read
  int command_writes = 0;              // port writes of one 4-byte command
  std::vector<uint8_t> zero_pattern;   // data bytes that send a 0 bit
  std::vector<uint8_t> one_pattern;    // data bytes that send a 1 bit
  std::vector<uint8_t> reset_pattern;  // data bytes of the shortest RESET release
};

// What the SCK phases are counted from: the port's rate and the chip's clock.
struct LptClock {
  unsigned cycles_per_ms = 1000;  // port writes per millisecond
  int osc_khz = 800;              // the chip's oscillator; 0: generated on XTAL
  int sck_divider = 1;            // -o0,N: SCK phases that many times longer
  SpiMode spi_mode = SPI_MODE_0;  // the chip's; any but 0 shapes the low phase for mode 1
};

// The timing rate: forced (-p N,us; 0 when not), else one write per
// microsecond; the rate that the port measured at its open where that is
// faster, so that no SCK phase comes out shorter than the chip needs.
unsigned LptSettledRate(unsigned forced_cycles_per_ms, unsigned measured_cycles_per_ms);
// The SCK phases for the clock and the bit patterns on the wiring, whose
// data register holds idle (RESET active, MOSI and SCK at logical 0) before
// the adapter is switched on. Every SCK phase lasts at least 8 periods of the
// chip's clock; a generated clock takes two writes per period. For a chip
// not in mode 0 the low phase takes at least two writes, of which a quarter
// (tail_writes) come after SCK falls, still with the bit on MOSI.
LptTiming LptTimingFor(const LptClock& clock, const LptWiring& wiring, uint8_t idle);

class LptTransport;

// Opens the cable of the settings on the port at base: the data lines
// driven, the rate settled, the cable set up (map: the pin-map file's
// wiring, for MAP_FILE), nothing switched on yet. owner, where given, keeps
// the port for as long as the transport lives.
std::unique_ptr<LptTransport> OpenLptTransport(Port& port, unsigned base,
                                               unsigned measured_cycles_per_ms,
                                               const LptSettings& settings, const LptWiring* map,
                                               std::shared_ptr<Port> owner = nullptr);

class LptTransport : public BitTransport {
 public:
  void On() override;
  void Off() override;
  void Send(const uint8_t* bytes, unsigned count) override;
  void Transfer(uint8_t* bytes, unsigned count) override;
  void ResetPulse(uint32_t us) override;
  void Wait(uint32_t us) override { Delayus(us, false); }
  TransportPace Pace() const override;
  // Mode 0 keeps the bit patterns as they are. In mode 1 (and for a chip
  // whose mode is not known) MOSI changes only while SCK is low, at least a
  // quarter of the low phase after SCK falls: a timing that suits both.
  bool UseSpiMode(SpiMode mode) override;
  std::string NoAnswerHint() const override;

 private:
  friend std::unique_ptr<LptTransport> OpenLptTransport(Port&, unsigned, unsigned,
                                                        const LptSettings&, const LptWiring*,
                                                        std::shared_ptr<Port>);
  friend struct LptTransportSeam;  // the unit tests' view of the parts
  struct CableRow;
  struct CableProbe;
  static const CableRow cable_rows[];

  // The port's registers at base; no cable is set up yet.
  LptTransport(Port& port, unsigned base, const LptSettings& settings);

  // Settles the timing rate (LptSettledRate) and traces it.
  void SettleRate(unsigned measured_cycles_per_ms);
  // Sets up the cable of the settings (a pin-map file's wiring for
  // MAP_FILE), detecting a buffered one, then the idle byte and the timing.
  void SetUpCable(const LptWiring* map);
  // Derives the SCK phases from the oscillator and prepares the bit patterns.
  void SetupTiming();

  // Waits us microseconds with pairs of data writes; with the generated
  // clock (and no_xtal false) XTAL runs during the wait. Never returns
  // before us microseconds have passed on the port's clock.
  void Delayus(uint32_t us, bool no_xtal);
  uint8_t SpiByte(uint8_t value);
  void SpiSend(uint8_t value);

  // Makes the data lines driven outputs; true when the direction bit follows.
  bool OutputsOn();
  // Makes the data lines high impedance; true when the direction bit follows.
  bool OutputsOff();
  void SwitchOn(const SignalGroup& group);
  void SwitchOff(const SignalGroup& group);

  // Loopback tests of the buffered cables; true when the cable is recognised.
  bool DetectByteBlaster();
  bool DetectStk();
  // The wiring of a cable that its test recognised (or -! forced).
  const AdapterSetup& ByteBlasterSetup() const;
  const AdapterSetup& StkSetup() const;

  void UseSetup(const AdapterSetup& setup);
  void NudapSetup(const LptWiring* map);
  void MapSetup(const LptWiring* map);
  void SetupKind(const LptWiring* map);
  void NotFound(const char* name);
  uint8_t SettleAndReadStatus(uint8_t data);
  void ClearAlf();
  uint64_t ClockNs() { return port_.ClockNs(); }

  uint8_t Read(int reg) { return port_.Read(base_ + reg); }
  void Write(int reg, uint8_t value) { port_.Write(base_ + reg, value); }
  void WriteData(const uint8_t* bytes, unsigned count) {
    port_.WriteBuffer(base_ + LPT_DATA, bytes, count);
  }

  std::shared_ptr<Port> owner_;  // the run's port, where the transport keeps it
  Port& port_;
  unsigned base_;
  LptSettings settings_;
  LptWiring wiring_;
  LptTiming timing_;
  uint8_t data_ = 0;  // what the data register holds between operations
  bool byteblaster_ii_ = false;
  SpiMode spi_mode_ = SPI_MODE_0;
};
