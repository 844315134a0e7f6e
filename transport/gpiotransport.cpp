#include "transport/gpiotransport.h"

#include <cstdio>
#include <string>

#include "base/messages.h"
#include "platform/clock.h"
#include "platform/gpiolines.h"

namespace {

// The request's lines in this order: bit i of a pin state is line i.
enum GpioRequestLine : int8_t { LINE_SCK, LINE_MOSI, LINE_MISO, LINE_RST, LINE_XTAL };

constexpr unsigned XTAL_TIMING_WRITES = 64;

// XTAL is driven only where the transport generates the chip's clock (-o0):
// with a crystal on the board the fifth line is left alone. RST's polarity
// is the transport's (-ar); a line that the board inverts (a pin-map file's
// "~") carries the complement on top of it.
BitbangPins PinsOf(const GpioWiring& wiring, unsigned osc_khz) {
  BitbangPins pins;
  pins.sck = {.line = LINE_SCK, .inverted = wiring.sck_inverted};
  pins.mosi = {.line = LINE_MOSI, .inverted = wiring.mosi_inverted};
  pins.miso = {.line = LINE_MISO, .inverted = wiring.miso_inverted};
  pins.rst = {.line = LINE_RST, .inverted = wiring.rst_inverted};
  if (osc_khz == 0 && wiring.has_xtal) {
    pins.xtal = {.line = LINE_XTAL, .inverted = wiring.xtal_inverted};
  }
  return pins;
}

// "MOSI line 10", "RST line 25 (inverted)".
std::string LineText(const char* signal, unsigned offset, bool inverted) {
  return std::string(signal) + " line " + std::to_string(offset) + (inverted ? " (inverted)" : "");
}

GpioLineSet LineSetOf(const GpioWiring& wiring, const BitbangPins& pins, bool rst_active_high) {
  const BitbangEngine engine(pins, rst_active_high, 1, false);
  GpioLineSet set;
  set.offsets = {wiring.sck, wiring.mosi, wiring.miso, wiring.rst};
  if (pins.xtal.line >= 0) set.offsets.push_back(wiring.xtal);
  set.outputs = pins.OutputMask(true);
  set.initial = engine.Levels(true);
  set.released = engine.Levels(false);
  return set;
}

}  // namespace

// The pin states of the engine on the requested lines.
class GpioTransport::Lines : public TimedLines {
 public:
  Lines(GpioLines& gpio, uint8_t outputs, uint8_t inputs)
      : gpio_(gpio), outputs_(outputs), inputs_(inputs) {}
  void Write(uint8_t state) override { gpio_.Set(state, outputs_); }
  uint8_t Read() override { return static_cast<uint8_t>(gpio_.Get(inputs_)); }

 private:
  GpioLines& gpio_;
  const uint8_t outputs_;
  const uint8_t inputs_;
};

GpioTransport::GpioTransport(const GpioWiring& wiring, unsigned osc_khz, bool rst_inverted)
    : wiring_(wiring),
      osc_khz_(osc_khz),
      pins_(PinsOf(wiring, osc_khz)),
      rst_active_high_(!rst_inverted) {
  if (osc_khz == 0 && !wiring.has_xtal && !wiring.lines_given) {
    Fatal(EXIT_SETTINGS, "adapter: -o0 needs an XTAL line in the pin-map file\n");
  }
  if (osc_khz == 0 && !wiring.has_xtal) {
    Fatal(EXIT_SETTINGS,
          "-o0 generates the chip's clock on XTAL: give a fifth line in --gpio=CHIP:SCK,MOSI,"
          "MISO,RST,XTAL\n");
  }
}

GpioTransport::~GpioTransport() {
  driver_.reset();
  lines_.reset();
  gpio_.reset();  // drives RST inactive, then hands the lines back
}

void GpioTransport::On() {
  if (gpio_) return;
  const GpioLineSet set = LineSetOf(wiring_, pins_, rst_active_high_);
  gpio_ = std::make_unique<GpioLines>(wiring_.chip, set);
  lines_ =
      std::make_unique<Lines>(*gpio_, static_cast<uint8_t>(set.outputs), BitbangBit(pins_.miso));
  if (osc_khz_ == 0) {
    // The generated clock runs as fast as the lines can be written.
    const uint64_t start = MonotonicClockNs();
    const uint8_t initial = static_cast<uint8_t>(set.initial);
    for (unsigned i = 0; i < XTAL_TIMING_WRITES; ++i) lines_->Write(initial);
    write_ns_ = (MonotonicClockNs() - start) / XTAL_TIMING_WRITES + 1;
    Trace(1, "GPIO line writes take %llu ns: XTAL runs at about %u kHz\n",
          static_cast<unsigned long long>(write_ns_), Pace().clock_khz);
  }
  MakeDriver();
}

void GpioTransport::MakeDriver() {
  const uint64_t phase = osc_khz_ ? BitbangPhaseNs(osc_khz_) : 0;
  driver_ = std::make_unique<TimedLineDriver>(*lines_, pins_, rst_active_high_, phase,
                                              BITBANG_PHASE_CLOCKS, spi_mode_ != SPI_MODE_0);
  driver_->SetReset(true);
}

bool GpioTransport::UseSpiMode(SpiMode mode) {
  spi_mode_ = mode;
  if (driver_) MakeDriver();
  return true;
}

void GpioTransport::Off() {
  if (gpio_) {
    driver_->SetReset(false);
    driver_.reset();
    lines_.reset();
    const bool released = gpio_->Release();
    gpio_.reset();
    if (!released) Fail(EXIT_SETTINGS);
  }
  printf("Reset pin released\n");
}

void GpioTransport::Send(const uint8_t* bytes, unsigned count) {
  driver_->Transfer(bytes, nullptr, count);
}

void GpioTransport::Transfer(uint8_t* bytes, unsigned count) {
  driver_->Transfer(bytes, bytes, count);
}

void GpioTransport::ResetPulse(uint32_t us) {
  driver_->SetReset(false);
  driver_->Wait(us ? uint64_t{us} * 1000 : Pace().bit_cycles);
  driver_->SetReset(true);
}

void GpioTransport::Wait(uint32_t us) { driver_->Wait(uint64_t{us} * 1000); }

// In nanoseconds: each figure the least that the bits can take.
TransportPace GpioTransport::Pace() const {
  if (osc_khz_ == 0) {
    const uint64_t bit = 2 * 2 * BITBANG_PHASE_CLOCKS * write_ns_;
    return {.cycles_per_ms = 1000000,
            .bit_cycles = static_cast<unsigned>(bit),
            .command_cycles = static_cast<unsigned>(32 * bit),
            .clock_khz = static_cast<unsigned>(1000000 / (2 * write_ns_))};
  }
  const uint64_t bit = 2 * BitbangPhaseNs(osc_khz_);
  return {.cycles_per_ms = 1000000,
          .bit_cycles = static_cast<unsigned>(bit),
          .command_cycles = static_cast<unsigned>(32 * bit),
          .clock_khz = 0};
}

std::string GpioTransport::NoAnswerHint() const {
  std::string wiring = LineText("SCK", wiring_.sck, wiring_.sck_inverted) + ", " +
                       LineText("MOSI", wiring_.mosi, wiring_.mosi_inverted) + ", " +
                       LineText("MISO", wiring_.miso, wiring_.miso_inverted) + ", " +
                       LineText("RST", wiring_.rst, wiring_.rst_inverted);
  std::string clock = "the crystal (-o, or -o0 with a fifth line to have kestrel drive XTAL)";
  if (pins_.xtal.line >= 0) {
    wiring += ", " + LineText("XTAL", wiring_.xtal, wiring_.xtal_inverted);
    clock = "the clock (-o0 drives XTAL; a board with its own crystal needs -o)";
  } else if (wiring_.has_xtal) {
    clock = "the crystal (-o, or -o0 to have kestrel drive XTAL on line " +
            std::to_string(wiring_.xtal) + ")";
  }
  return "Check the wiring (" + wiring + " of " + SafeText(wiring_.chip) +
         ": the chip's line offsets, BCM numbers on a Raspberry Pi, not header pins), the "
         "target's power, " +
         clock + " and the reset polarity (-ar).";
}
