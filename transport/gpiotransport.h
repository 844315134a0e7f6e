// The chip on lines of a Linux GPIO chip, bit-banged: SCK, MOSI and RST (and
// XTAL when the chip's clock is generated) are outputs, MISO an input, all in
// one line request. Each SCK phase is a timed wait on the host's clock.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/bitbang.h"
#include "transport/gpiooptions.h"
#include "transport/timedlines.h"
#include "transport/transport.h"

class GpioLines;

class GpioTransport : public BitTransport {
 public:
  // osc_khz is the chip's oscillator (-o); 0 generates the chip's clock on
  // the XTAL line, which the wiring must then have (else the run ends with
  // exit code 70). RST is active high unless rst_inverted. Nothing is opened
  // before On.
  GpioTransport(const GpioWiring& wiring, unsigned osc_khz, bool rst_inverted);
  // Hands the lines back with RST inactive, if On left them requested.
  ~GpioTransport() override;

  void On() override;
  void Off() override;
  void Send(const uint8_t* bytes, unsigned count) override;
  void Transfer(uint8_t* bytes, unsigned count) override;
  void ResetPulse(uint32_t us) override;
  void Wait(uint32_t us) override;
  TransportPace Pace() const override;
  // Its timed phases serve mode 0 and, with MOSI held after SCK falls, mode 1.
  bool UseSpiMode(SpiMode mode) override;
  std::string NoAnswerHint() const override;

 private:
  // The timed line driver on the lines, with RST active.
  void MakeDriver();
  class Lines;

  const GpioWiring wiring_;
  const unsigned osc_khz_;
  const BitbangPins pins_;
  const bool rst_active_high_;
  SpiMode spi_mode_ = SPI_MODE_0;
  uint64_t write_ns_ = 1000;  // one line write; measured at On when XTAL is generated
  std::unique_ptr<GpioLines> gpio_;
  std::unique_ptr<Lines> lines_;
  std::unique_ptr<TimedLineDriver> driver_;
};
