// The chip reached through a USBasp: the board's firmware drives RST, SCK,
// MOSI and MISO, and every 4-byte serial command is one TRANSMIT request (4
// bytes out, the 4 that MISO answered back). Page commands, which would span
// several requests, are not offered.
#pragma once

#include <cstdint>
#include <string>

#include "platform/usbasp.h"
#include "transport/transport.h"

// One SCK setting of the firmware: its code and its frequency in Hz on a
// board with a 12 MHz crystal. Codes 8 and up are the AVR's hardware SPI,
// a fixed divider of the board's crystal; codes 1 to 7 are timed in software.
struct UsbaspSck {
  uint8_t code;
  unsigned hz;
  bool hardware;
};
constexpr int USBASP_SCKS = 13;
extern const UsbaspSck usbasp_scks[USBASP_SCKS];  // fastest first

// The board's crystal in MHz from the capabilities answer (byte 1: 0..3 =
// 12, 16, 18, 20 MHz; 12 where the firmware does not say).
unsigned UsbaspBoardMhz(const uint8_t* capabilities, unsigned length);
// The SCK of a setting on a board whose crystal runs at board_mhz.
unsigned UsbaspSckHz(const UsbaspSck& sck, unsigned board_mhz);
// The fastest setting whose SCK stays below 1/16 of the chip's clock of
// osc_khz; null when even the slowest does not.
const UsbaspSck* UsbaspChooseSck(unsigned osc_khz, unsigned board_mhz);

// The release of the firmware known to leave RST high after DISCONNECT (the
// latch of its RST pin stays 1 and pulls the input up): the target stays in
// reset until the board is unplugged.
constexpr uint16_t USBASP_RST_HIGH_VERSION = 0x0111;
// The first release that probes for AT89S chips (RST high, answer 69 in byte
// 4); the stock firmware keeps RST low, as for AVR parts.
constexpr uint16_t USBASP_AT89_VERSION = 0x0111;

class UsbaspTransport : public Transport {
 public:
  // serial: the board's serial number, empty for the only one found;
  // osc_khz: the chip's clock (-o). Nothing is opened before On.
  UsbaspTransport(const std::string& serial, unsigned osc_khz);
  ~UsbaspTransport() override;

  // Opens the board, sets the SCK for the chip's clock, connects and enters
  // programming mode (the firmware drives RST active and sends the
  // programming enable); a firmware that cannot program AT89S chips is
  // refused here, before any command reaches the chip.
  void On() override;
  // Disconnects, so that the firmware makes RST inactive and hands the lines
  // back, and closes the board.
  void Off() override;
  // The firmware owns RST: entering programming mode again pulses it
  // inactive (at least 20 ms on the AT89-capable firmware) and active again.
  void ResetPulse(uint32_t us) override;
  // A 4-byte command as one TRANSMIT request, whose reply holds all four
  // answer bytes.
  void Command(const uint8_t* out, unsigned count, uint8_t* answer, unsigned answered) override;
  void Wait(uint32_t us) override;
  TransportPace Pace() const override;
  std::string NoAnswerHint() const override;

  // Control transfers so far (for the benchmark and the tests).
  unsigned long Transfers() const { return device_.Transfers(); }

 private:
  // Sends a request whose reply must be exactly length bytes.
  void Ask(UsbaspRequest request, const uint8_t params[4], uint8_t* reply, unsigned length);
  // ENABLEPROG: true when the firmware found the chip.
  bool EnableProgramming();

  std::string serial_;
  unsigned osc_khz_;
  UsbaspDevice device_;
  unsigned sck_hz_ = 0;
  bool after_transmit_ = false;  // no request since the last TRANSMIT
  bool on_ = false;
};
