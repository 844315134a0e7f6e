// Timing by counted port writes, and the serial bit transfer.
#include <algorithm>

#include "adapter/lpttransport.h"
#include "base/messages.h"

void LptTransport::SettleRate(unsigned measured_cycles_per_ms) {
  const unsigned forced = settings_.forced_cycles_per_ms;
  if (forced == 0) {
    Trace(1, "\t%% LPT base port 0x%3X\n\t%% assume that LPT data writes not faster then 1uS\n",
          base_);
    timing_.cycles_per_ms = 1000;
  } else {
    Trace(1, "\t%% LPT speed forced to %d cycles per 1mS\n", forced);
    timing_.cycles_per_ms = forced;
  }
  // A port that writes faster than that would make every SCK phase shorter
  // than the chip needs: the phases are counted at the port's own rate.
  if (measured_cycles_per_ms > timing_.cycles_per_ms) {
    Trace(1, "\t%% LPT writes faster: timing uses the measured %u cycles per 1mS\n",
          measured_cycles_per_ms);
    timing_.cycles_per_ms = measured_cycles_per_ms;
  }
}

void LptTransport::SetupTiming() {
  const int osc_khz = settings_.osc_khz;
  Trace(2, "\t%% osc = %dkHz -> ", osc_khz);
  const unsigned periods = 8 * settings_.sck_divider;
  unsigned setup, hold, read_hold;
  if (osc_khz != 0) {
    const unsigned khz = osc_khz;
    setup = (periods * timing_.cycles_per_ms + khz - 1) / khz;
    hold = setup;
    read_hold = hold > 1 ? hold - 1 : hold;
    timing_.xtal_generated = false;
    Trace(2, "setup=%d, hold=%d,%d\n", setup, hold, read_hold);
  } else {
    Trace(2, "XTAL will be generated\n");
    Trace(2, "\t%% with SCK low %d periods, high %d periods\n", periods, periods);
    // One XTAL period takes two writes.
    setup = hold = read_hold = 2 * periods;
    timing_.xtal_generated = true;
  }
  // In mode 1 the low phase holds the bit before and then the next one:
  // at least one write each.
  int tail = 0;
  if (spi_mode_ != SPI_MODE_0) {
    setup = std::max(setup, 2u);
    tail = static_cast<int>((setup + 3) / 4);
  }
  timing_.setup_writes = setup;
  timing_.tail_writes = tail;
  timing_.hold_writes = hold;
  timing_.read_hold_writes = read_hold;
  timing_.command_writes = (setup + read_hold) * 32;
  BuildPatterns(setup, hold, timing_.xtal_generated);
}

void LptTransport::BuildPatterns(int setup, int hold, bool generate) {
  const LptWiring& w = wiring_;
  // The data byte after On: every group on.
  const uint8_t base = (data_ & ~(w.set.data_clear | w.power.data_clear | w.enable.data_clear)) |
                       w.set.data_set | w.power.data_set | w.enable.data_set;
  const uint8_t mosi = w.mosi.mask, sck = w.sck.mask, reset = w.reset.mask;
  const int bit_length = setup + hold, reset_length = bit_length + 2;
  std::vector<uint8_t>& zero = timing_.zero_pattern;
  std::vector<uint8_t>& one = timing_.one_pattern;
  std::vector<uint8_t>& pulse = timing_.reset_pattern;
  zero.assign(bit_length, 0);
  one.assign(bit_length, 0);
  pulse.assign(reset_length, 0);
  // The writes of a bit: SCK low with the bit on MOSI, SCK high, and in mode
  // 1 SCK low again for the tail, still with the bit on MOSI.
  const int rise = setup - timing_.tail_writes;
  for (int i = 0; i < bit_length; ++i) {
    const bool sck_high = i >= rise && i < rise + hold;
    zero[i] = sck_high ? base ^ sck : base;
    one[i] = sck_high ? base ^ (mosi | sck) : base ^ mosi;
  }
  pulse[0] = base;
  for (int i = 1; i <= bit_length; ++i) pulse[i] = base ^ reset;
  pulse[reset_length - 1] = base;
  if (!generate) return;
  // XTAL changes at every write, starting at its resting level.
  for (int i = 1; i < bit_length; i += 2) {
    zero[i] ^= w.xtal.mask;
    one[i] ^= w.xtal.mask;
  }
  for (int i = 1; i < reset_length; i += 2) pulse[i] ^= w.xtal.mask;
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
