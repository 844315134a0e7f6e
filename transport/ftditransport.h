// The chip reached through an FTDI USB chip in synchronous bit-bang mode: the
// serial bytes become pin states on its data lines, a frame or a page per USB
// transfer, and bytes sent without an answer wait in the stream until the
// next answer is read, so that a command, its write cycle and the check after
// it cost one round trip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ftdi.h"
#include "transport/bitbang.h"
#include "transport/transport.h"

// The names of the data lines in a pin-map file: D0..D7, and the FT232R's
// serial names of the same lines.
struct FtdiLineName {
  const char* name;
  int8_t line;
};
constexpr int FTDI_LINE_NAMES = 16;
extern const FtdiLineName ftdi_line_names[FTDI_LINE_NAMES];
// Those names, for the pin-map binder.
extern const BitbangLineNames ftdi_map_lines;
// The wiring of a pin-map file on the data lines.
BitbangPins FtdiPinsOf(const BitbangMap& map);

// The wiring without a pin-map file: SCK on D0 (TXD), MISO on D1 (RXD), MOSI
// on D2 (RTS), RST on D4 (DTR), and the generated clock (-o0) on D3 (CTS).
BitbangPins FtdiDefaultPins();

// Reads an FTDI pin-map file's text; false with error set to the message.
bool ParseFtdiMap(const std::string& text, BitbangPins* pins, std::string* name,
                  std::string* error);

// How the pin states are paced for a chip clock of osc_khz (0: kestrel
// generates it on XTAL) on a chip whose fastest rate is max_rate states per
// second: each SCK phase lasts at least 8 chip clocks, even when the
// baud-rate generator runs up to 3 % fast.
struct FtdiPacing {
  unsigned rate;          // pin states per second
  unsigned phase_states;  // states per SCK phase
};
FtdiPacing FtdiPace(unsigned osc_khz, unsigned max_rate);
// States per SCK phase for a chip clock of osc_khz (0: generated) when the
// states run at rate per second.
unsigned FtdiPhaseStates(unsigned osc_khz, unsigned rate);

class FtdiTransport : public BitTransport {
 public:
  // selection: the chip (ParseFtdiDevice); pins: the wiring; osc_khz: the
  // chip's clock (-o, 800 when not given; 0: generated on the XTAL line);
  // rst_inverted: RST active low (-ar). Nothing is opened before On, which
  // also times the pin states and paces them by the faster of that and the
  // rate asked for.
  FtdiTransport(const FtdiSelection& selection, const BitbangPins& pins, unsigned osc_khz,
                bool rst_inverted);
  ~FtdiTransport() override;

  void On() override;
  void Off() override;
  void Send(const uint8_t* bytes, unsigned count) override;
  void Transfer(uint8_t* bytes, unsigned count) override;
  void ResetPulse(uint32_t us) override;
  void Wait(uint32_t us) override;
  TransportPace Pace() const override;
  // Its bit timing serves mode 0 and, with MOSI held after SCK falls, mode 1.
  bool UseSpiMode(SpiMode mode) override;
  std::string NoAnswerHint() const override;

  // Transfer without waiting for the answer: the states join the stream, and
  // bytes gets the answer when the stream is next sent (by Transfer, Sync, a
  // wait that does not ride in it, or a full buffer). bytes must stay valid
  // until then. A batch of byte writes, each with its check, costs one round
  // trip this way.
  void TransferLater(uint8_t* bytes, unsigned count) override;
  // Sends the stream, so that every answer asked for is in place.
  void Sync() override { Flush(); }
  // As many byte writes as the stream holds answers for.
  unsigned BatchSize() const override { return MAX_LATER; }
  // The chip opened: its USB IDs, index and serial number.
  std::string OpenedDevice() const override { return device_.Name(); }

  // USB round trips so far (for the benchmark and the tests).
  unsigned long RoundTrips() const { return round_trips_; }

 private:
  void Flush();
  // Room for count more states in the stream, flushing it where needed.
  void MakeRoom(unsigned count);
  unsigned StatesFor(uint32_t us) const;
  // Releases the device with RST inactive; false when that failed (told).
  [[nodiscard]] bool Release();
  void SetPacing(const FtdiPacing& pacing);
  // Pin states per second as the chip really runs them, timed on the host.
  unsigned MeasureRate();

  // An answer that the stream will bring: count bytes whose states begin at
  // state first.
  struct Later {
    uint8_t* bytes;
    unsigned count;
    unsigned first;
  };
  static constexpr unsigned MAX_LATER = 256;

  FtdiSelection selection_;
  BitbangPins pins_;
  unsigned osc_khz_;
  bool rst_inverted_;
  SpiMode spi_mode_ = SPI_MODE_0;
  FtdiDevice device_;
  FtdiPacing pacing_{};
  BitbangEngine engine_;
  std::vector<uint8_t> states_;   // the stream not yet sent
  std::vector<uint8_t> samples_;  // what it found
  std::vector<Later> later_;      // answers the stream will bring, at most MAX_LATER
  unsigned pending_ = 0;          // states in states_
  unsigned room_ = 0;             // states that states_ takes before a flush
  unsigned batch_ = 0;            // states per round trip
  unsigned long round_trips_ = 0;
  bool on_ = false;
};
