// Timing by counted port writes, and the serial bit transfer.
#include "transport/lpt/lpttransport.h"

#include <algorithm>
#include <vector>

#include "base/messages.h"

unsigned LptSettledRate(unsigned forced_cycles_per_ms, unsigned measured_cycles_per_ms) {
  const unsigned settled = forced_cycles_per_ms ? forced_cycles_per_ms : 1000;
  return measured_cycles_per_ms > settled ? measured_cycles_per_ms : settled;
}

void LptTransport::SettleRate(unsigned measured_cycles_per_ms) {
  const unsigned forced = settings_.forced_cycles_per_ms;
  if (forced == 0) {
    Trace(1, "\t%% LPT base port 0x%3X\n\t%% assume that LPT data writes not faster then 1uS\n",
          base_);
  } else {
    Trace(1, "\t%% LPT speed forced to %d cycles per 1mS\n", forced);
  }
  timing_.cycles_per_ms = LptSettledRate(forced, measured_cycles_per_ms);
  if (timing_.cycles_per_ms != (forced ? forced : 1000)) {
    Trace(1, "\t%% LPT writes faster: timing uses the measured %u cycles per 1mS\n",
          measured_cycles_per_ms);
  }
}

namespace {

// The SCK phases in port writes that the clock asks for, before the SPI
// mode shapes the low phase.
struct Phases {
  unsigned setup, hold, read_hold;
  bool xtal_generated;
};

Phases PhasesFor(const LptClock& clock) {
  const unsigned periods = 8 * clock.sck_divider;
  if (clock.osc_khz == 0) {
    // One XTAL period takes two writes.
    return {2 * periods, 2 * periods, 2 * periods, true};
  }
  const unsigned khz = clock.osc_khz;
  const unsigned setup = (periods * clock.cycles_per_ms + khz - 1) / khz;
  return {setup, setup, setup > 1 ? setup - 1 : setup, false};
}

// The patterns of one bit start from the data byte after On, every group
// on. The writes of a bit: SCK low with the bit on MOSI, SCK high, and in
// mode 1 SCK low again for the tail, still with the bit on MOSI. A generated
// XTAL changes at every write, starting at its resting level.
void BuildPatterns(LptTiming& timing, const LptWiring& w, uint8_t idle) {
  const uint8_t base = (idle & ~(w.set.data_clear | w.power.data_clear | w.enable.data_clear)) |
                       w.set.data_set | w.power.data_set | w.enable.data_set;
  const uint8_t mosi = w.mosi.mask, sck = w.sck.mask, reset = w.reset.mask;
  const int hold = timing.hold_writes;
  const int bit_length = timing.setup_writes + hold, reset_length = bit_length + 2;
  std::vector<uint8_t>& zero = timing.zero_pattern;
  std::vector<uint8_t>& one = timing.one_pattern;
  std::vector<uint8_t>& pulse = timing.reset_pattern;
  zero.assign(bit_length, 0);
  one.assign(bit_length, 0);
  pulse.assign(reset_length, 0);
  const int rise = timing.setup_writes - timing.tail_writes;
  for (int i = 0; i < bit_length; ++i) {
    const bool sck_high = i >= rise && i < rise + hold;
    zero[i] = sck_high ? base ^ sck : base;
    one[i] = sck_high ? base ^ (mosi | sck) : base ^ mosi;
  }
  pulse[0] = base;
  for (int i = 1; i <= bit_length; ++i) pulse[i] = base ^ reset;
  pulse[reset_length - 1] = base;
  if (!timing.xtal_generated) return;
  for (int i = 1; i < bit_length; i += 2) {
    zero[i] ^= w.xtal.mask;
    one[i] ^= w.xtal.mask;
  }
  for (int i = 1; i < reset_length; i += 2) pulse[i] ^= w.xtal.mask;
}

}  // namespace

LptTiming LptTimingFor(const LptClock& clock, const LptWiring& wiring, uint8_t idle) {
  LptTiming timing;
  timing.cycles_per_ms = clock.cycles_per_ms;
  if (wiring.xtal.reg != LPT_UNASSIGNED) timing.xtal_mask = static_cast<uint8_t>(wiring.xtal.mask);
  const Phases phases = PhasesFor(clock);
  unsigned setup = phases.setup;
  // In mode 1 the low phase holds the bit before and then the next one:
  // at least one write each.
  if (clock.spi_mode != SPI_MODE_0) {
    setup = std::max(setup, 2u);
    timing.tail_writes = static_cast<int>((setup + 3) / 4);
  }
  timing.xtal_generated = phases.xtal_generated;
  timing.setup_writes = static_cast<int>(setup);
  timing.hold_writes = static_cast<int>(phases.hold);
  timing.read_hold_writes = static_cast<int>(phases.read_hold);
  timing.command_writes = static_cast<int>((setup + phases.read_hold) * 32);
  BuildPatterns(timing, wiring, idle);
  return timing;
}

void LptTransport::SetupTiming() {
  const LptClock clock = {.cycles_per_ms = timing_.cycles_per_ms,
                          .osc_khz = settings_.osc_khz,
                          .sck_divider = settings_.sck_divider,
                          .spi_mode = spi_mode_};
  timing_ = LptTimingFor(clock, wiring_, data_);
  // The trace tells the phases as the clock asks for them.
  const Phases phases = PhasesFor(clock);
  Trace(2, "\t%% osc = %dkHz -> ", settings_.osc_khz);
  if (phases.xtal_generated) {
    const int periods = 8 * settings_.sck_divider;
    Trace(2, "XTAL will be generated\n");
    Trace(2, "\t%% with SCK low %d periods, high %d periods\n", periods, periods);
  } else {
    Trace(2, "setup=%d, hold=%d,%d\n", phases.setup, phases.hold, phases.read_hold);
  }
}

// The counted pairs make the wait on a port of the assumed rate; the clock
// then stretches it on a faster port, so that no wait comes out short.
void LptTransport::Delayus(uint32_t us, bool no_xtal) {
  uint64_t pairs = (uint64_t{us} * timing_.cycles_per_ms + 1000) / 2000;
  uint8_t x = 0;
  if (timing_.xtal_generated && !no_xtal) {
    if (timing_.xtal_mask == 0) Fatal(EXIT_TIMING, "XTAL==0 in Delayus\n");
    x = timing_.xtal_mask;
  }
  const uint64_t start = ClockNs();
  const uint8_t b = Read(LPT_DATA);
  // XOR moves XTAL away from its resting level whatever its polarity.
  const uint8_t away = b ^ x;
  for (; pairs != 0; --pairs) {
    Write(LPT_DATA, away);
    Write(LPT_DATA, b);
  }
  const uint64_t wait_ns = uint64_t{us} * 1000;
  while (ClockNs() - start < wait_ns) {
    Write(LPT_DATA, away);
    Write(LPT_DATA, b);
  }
}

// MISO is read at the end of the high phase, in the place of its last
// write; in mode 1 the tail follows the read.
uint8_t LptTransport::SpiByte(uint8_t value) {
  const unsigned tail = static_cast<unsigned>(timing_.tail_writes);
  const unsigned count = timing_.setup_writes - tail + timing_.read_hold_writes;
  const unsigned tail_start = timing_.setup_writes - tail + timing_.hold_writes;
  const uint8_t* one = timing_.one_pattern.data();
  const uint8_t* zero = timing_.zero_pattern.data();
  unsigned work = value;
  for (int bit = 0; bit < 8; ++bit) {
    const uint8_t* pattern = (work & 0x80) ? one : zero;
    WriteData(pattern, count);
    work <<= 1;
    if (Read(LPT_STATUS) & wiring_.miso.mask) work |= 1;
    if (tail != 0) WriteData(pattern + tail_start, tail);
  }
  Write(LPT_DATA, data_);
  const uint8_t received = work & 0xFF;
  return wiring_.miso.inverted ? ~received : received;
}

void LptTransport::SpiSend(uint8_t value) {
  const unsigned count = timing_.setup_writes + timing_.hold_writes;
  const uint8_t* one = timing_.one_pattern.data();
  const uint8_t* zero = timing_.zero_pattern.data();
  for (int bit = 0; bit < 8; ++bit) {
    WriteData((value & 0x80) ? one : zero, count);
    value <<= 1;
  }
  Write(LPT_DATA, data_);
}

void LptTransport::Send(const uint8_t* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) SpiSend(bytes[i]);
}

void LptTransport::Transfer(uint8_t* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) bytes[i] = SpiByte(bytes[i]);
}

void LptTransport::ResetPulse(uint32_t us) {
  Write(LPT_DATA, data_);
  if (us == 0) {
    WriteData(timing_.reset_pattern.data(), timing_.setup_writes + timing_.hold_writes + 2);
  } else {
    data_ ^= wiring_.reset.mask;
    Write(LPT_DATA, data_);
    Delayus(us, false);
    data_ ^= wiring_.reset.mask;
  }
  Write(LPT_DATA, data_);
}

bool LptTransport::UseSpiMode(SpiMode mode) {
  if (mode == spi_mode_) return true;
  spi_mode_ = mode;
  SetupTiming();
  return true;
}

// A bit that is only sent takes setup + hold writes; a command whose answer
// is read takes command_writes. When the cable generates the chip's clock,
// one XTAL period takes two writes.
TransportPace LptTransport::Pace() const {
  return {
      .cycles_per_ms = timing_.cycles_per_ms,
      .bit_cycles = static_cast<unsigned>(timing_.setup_writes + timing_.hold_writes),
      .command_cycles = static_cast<unsigned>(timing_.command_writes),
      .clock_khz = timing_.xtal_generated ? timing_.cycles_per_ms / 2 : 0,
  };
}
