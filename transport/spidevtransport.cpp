/*
 * Carries serial programming over a kernel SPI device, with RST as a separate GPIO line. The
 * constructor settles the speed to ask for, On opens both devices, and Send, Transfer and
 * ResetPulse need them open, since Off empties both pointers again. On replaces the asked speed
 * with the one the driver gives, and the default pulse length and the pace follow from that value.
 */
#include "transport/spidevtransport.h"

#include <cstdio>
#include <string>

#include "base/messages.h"
#include "platform/clock.h"
#include "platform/gpiolines.h"
#include "platform/spidevice.h"

namespace {
constexpr unsigned OSC_PER_SCK = 16;  // two phases of eight chip clocks each
}

uint32_t SpidevSpeedHz(unsigned osc_khz) {
  // 64 bits keep the product from overflowing, and the division rounds down so that SCK stays
  // within the limit: 8000 kHz gives 500000 Hz.
  return static_cast<uint32_t>(uint64_t{osc_khz} * 1000 / OSC_PER_SCK);
}

SpidevTransport::SpidevTransport(const SpidevWiring& wiring, unsigned osc_khz, bool rst_inverted)
    : wiring_(wiring), rst_inverted_(rst_inverted), speed_hz_(SpidevSpeedHz(osc_khz)) {
  // A speed of 0 would also make ResetPulse and Pace divide by zero.
  if (osc_khz == 0) {
    Fatal(EXIT_SETTINGS,
          "-o0 can't be used with --spidev: a hardware SPI can't generate the chip's clock. "
          "Give the board's crystal with -o, or use --gpio with a fifth line for XTAL\n");
  }
}

SpidevTransport::~SpidevTransport() {
  reset_.reset();  // drives RST inactive, then hands the line back
  spi_.reset();
}

void SpidevTransport::On() {
  if (spi_) return;
  spi_ = std::make_unique<SpiDevice>(wiring_.device, speed_hz_, mode_);
  if (spi_->SpeedHz() < speed_hz_) {
    Trace(1, "spidev device %s gives %u Hz, less than the %u Hz asked: using it\n",
          wiring_.device.c_str(), spi_->SpeedHz(), speed_hz_);
  }
  speed_hz_ = spi_->SpeedHz();
  GpioLineSet set;
  set.offsets = {wiring_.rst};
  set.outputs = 1;
  // The line starts with RST active and is handed back inactive: 1 then 0, or 0 then 1 when
  // inverted.
  set.initial = rst_inverted_ ? 0 : 1;
  set.released = rst_inverted_ ? 1 : 0;
  reset_ = std::make_unique<GpioLines>(wiring_.chip, set);
}

bool SpidevTransport::UseSpiMode(SpiMode mode) {
  if (mode == SPI_MODE_UNSURE) return false;
  mode_ = mode == SPI_MODE_1 ? 1 : 0;
  // Before On the mode is just remembered; On opens the device with it.
  if (spi_) spi_->SetMode(mode_);
  return true;
}

// RST first, so that the chip runs before the SPI lines change their mode.
void SpidevTransport::Off() {
  // Both releases are tried before Fail, so a failure on RST doesn't keep the SPI device from
  // being handed back.
  const bool reset_released = !reset_ || reset_->Release();
  reset_.reset();
  if (reset_released) printf("Reset pin released\n");
  const bool spi_released = !spi_ || spi_->Release();
  spi_.reset();
  if (!reset_released || !spi_released) Fail(EXIT_SETTINGS);
}

void SpidevTransport::SetReset(bool active) { reset_->Set(active != rst_inverted_ ? 1 : 0, 1); }

void SpidevTransport::Message(const uint8_t* tx, uint8_t* rx, unsigned count) {
  while (count) {
    const unsigned part = count < SpiDevice::MAX_TRANSFER ? count : SpiDevice::MAX_TRANSFER;
    spi_->Transfer(tx, rx, part);
    tx += part;
    if (rx) rx += part;
    count -= part;
  }
}

void SpidevTransport::Send(const uint8_t* bytes, unsigned count) { Message(bytes, nullptr, count); }

void SpidevTransport::Transfer(uint8_t* bytes, unsigned count) { Message(bytes, bytes, count); }

void SpidevTransport::ResetPulse(uint32_t us) {
  SetReset(false);
  // The added 1 covers the truncated part: at 300000 Hz a bit lasts 3.3 us and the pulse 4.
  Wait(us ? us : 1 + 1000000 / speed_hz_);
  SetReset(true);
}

void SpidevTransport::Wait(uint32_t us) { WaitSinceNs(MonotonicClockNs(), uint64_t{us} * 1000); }

// In nanoseconds: each figure the least that the bits can take.
TransportPace SpidevTransport::Pace() const {
  // Rounded up: 300000 Hz gives 3334 ns a bit and 106688 ns a command.
  const uint64_t bit = (uint64_t{1000000000} + speed_hz_ - 1) / speed_hz_;
  return {.cycles_per_ms = 1000000,
          .bit_cycles = static_cast<unsigned>(bit),
          .command_cycles = static_cast<unsigned>(32 * bit),
          .clock_khz = 0};
}

std::string SpidevTransport::NoAnswerHint() const {
  return "Check the wiring (SCK, MOSI and MISO of " + SafeText(wiring_.device) + ", RST line " +
         std::to_string(wiring_.rst) + " of " + SafeText(wiring_.chip) +
         ": the chip's line offset, the BCM number on a Raspberry Pi, not a header pin), the "
         "target's power, the crystal (-o) and the reset polarity (-ar).";
}
