// The chip on a Linux hardware SPI device (spidev), with RST on a GPIO line:
// a 4-byte frame or a whole page per SPI message, at most a 16th of the
// chip's oscillator, so that each SCK phase spans eight of its clocks; in
// the chip's SPI mode, 0 or 1.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/gpiooptions.h"
#include "transport/transport.h"

class GpioLines;
class SpiDevice;

class SpidevTransport : public BitTransport {
 public:
  // osc_khz is the chip's oscillator (-o); 0 is refused (exit code 70): a
  // hardware SPI cannot generate the chip's clock. RST is active high unless
  // rst_inverted. Nothing is opened before On.
  SpidevTransport(const SpidevWiring& wiring, unsigned osc_khz, bool rst_inverted);
  // Hands the RST line back inactive and the device back in its old mode,
  // if On left them open.
  ~SpidevTransport() override;

  void On() override;
  void Off() override;
  void Send(const uint8_t* bytes, unsigned count) override;
  void Transfer(uint8_t* bytes, unsigned count) override;
  void ResetPulse(uint32_t us) override;
  void Wait(uint32_t us) override;
  TransportPace Pace() const override;
  // Modes 0 and 1; a chip whose mode is not known is refused.
  bool UseSpiMode(SpiMode mode) override;
  std::string NoAnswerHint() const override;

 private:
  void SetReset(bool active);
  void Message(const uint8_t* tx, uint8_t* rx, unsigned count);

  const SpidevWiring wiring_;
  const bool rst_inverted_;
  uint32_t speed_hz_;  // asked at first, then as the driver gives it
  uint8_t mode_ = 0;   // the SPI mode the device is set to
  std::unique_ptr<SpiDevice> spi_;
  std::unique_ptr<GpioLines> reset_;
};

// The SPI clock for an oscillator of osc_khz: a 16th of it.
uint32_t SpidevSpeedHz(unsigned osc_khz);
