#include "adapter/timing.h"

#include "adapter/lptport.h"
#include "base/messages.h"
#include "base/settings.h"

unsigned port_cycles_per_ms = 1000;
bool xtal_generated = false;
uint8_t xtal_mask = 0;
int setup_writes = 0;
int hold_writes = 0;
int read_hold_writes = 0;
int command_writes = 0;
uint8_t* zero_pattern = nullptr;
uint8_t* one_pattern = nullptr;
uint8_t* reset_pattern = nullptr;

void SettleLptRate(unsigned base) {
  if (lpt_cycles_per_ms == 0) {
    Trace(1, "\t%% LPT base port 0x%3X\n\t%% assume that LPT data writes not faster then 1uS\n",
          base);
    port_cycles_per_ms = 1000;
  } else {
    Trace(1, "\t%% LPT speed forced to %d cycles per 1mS\n", lpt_cycles_per_ms);
    port_cycles_per_ms = lpt_cycles_per_ms;
  }
  // A port that writes faster than that would make every SCK phase shorter
  // than the chip needs: the phases are counted at the port's own rate.
  if (port_measured_cycles_per_ms > port_cycles_per_ms) {
    Trace(1, "\t%% LPT writes faster: timing uses the measured %u cycles per 1mS\n",
          port_measured_cycles_per_ms);
    port_cycles_per_ms = port_measured_cycles_per_ms;
  }
}

void SetupTiming() {
  Trace(2, "\t%% osc = %dkHz -> ", osc_khz);
  const unsigned periods = 8 * sck_divider;
  unsigned setup, hold, read_hold;
  if (osc_khz != 0) {
    const unsigned khz = osc_khz;
    setup = (periods * port_cycles_per_ms + khz - 1) / khz;
    hold = setup;
    read_hold = hold > 1 ? hold - 1 : hold;
    xtal_generated = false;
    Trace(2, "setup=%d, hold=%d,%d\n", setup, hold, read_hold);
  } else {
    Trace(2, "XTAL will be generated\n");
    Trace(2, "\t%% with SCK low %d periods, high %d periods\n", periods, periods);
    // One XTAL period takes two writes.
    setup = hold = read_hold = 2 * periods;
    xtal_generated = true;
  }
  setup_writes = setup;
  hold_writes = hold;
  read_hold_writes = read_hold;
  command_writes = (setup + read_hold) * 32;
  BuildPatterns(setup, hold, xtal_generated);
}

static uint8_t* NewPattern(uint8_t* old, int length) {
  delete[] old;
  return new uint8_t[length];
}

void BuildPatterns(int setup, int hold, bool generate) {
  // The data byte after AdapterOn: every group on.
  const uint8_t base =
      (lpt_data & ~(set_group.data_clear | power_group.data_clear | enable_group.data_clear)) |
      set_group.data_set | power_group.data_set | enable_group.data_set;
  const uint8_t mosi = mosi_pin.mask, sck = sck_pin.mask, reset = reset_pin.mask;
  const int bit_length = setup + hold, reset_length = bit_length + 2;
  zero_pattern = NewPattern(zero_pattern, bit_length);
  one_pattern = NewPattern(one_pattern, bit_length);
  reset_pattern = NewPattern(reset_pattern, reset_length);
  for (int i = 0; i < bit_length; ++i) {
    const bool sck_high = i >= setup;
    zero_pattern[i] = sck_high ? base ^ sck : base;
    one_pattern[i] = sck_high ? base ^ (mosi | sck) : base ^ mosi;
  }
  reset_pattern[0] = base;
  for (int i = 1; i <= bit_length; ++i) reset_pattern[i] = base ^ reset;
  reset_pattern[reset_length - 1] = base;
  if (!generate) return;
  // XTAL changes at every write, starting at its resting level.
  for (int i = 1; i < bit_length; i += 2) {
    zero_pattern[i] ^= xtal_pin.mask;
    one_pattern[i] ^= xtal_pin.mask;
  }
  for (int i = 1; i < reset_length; i += 2) reset_pattern[i] ^= xtal_pin.mask;
}

// The counted pairs make the wait on a port of the assumed rate; the clock
// then stretches it on a faster port, so that no wait comes out short.
void Delayus(uint32_t us, bool no_xtal) {
  uint64_t pairs = (uint64_t{us} * port_cycles_per_ms + 1000) / 2000;
  uint8_t x = 0;
  if (xtal_generated && !no_xtal) {
    if (xtal_mask == 0) Fatal(EXIT_TIMING, "XTAL==0 in Delayus\n");
    x = xtal_mask;
  }
  const uint64_t start = PortClockNs();
  const uint8_t b = LptRead(LPT_DATA);
  // XOR moves XTAL away from its resting level whatever its polarity.
  const uint8_t away = b ^ x;
  for (; pairs != 0; --pairs) {
    LptWrite(LPT_DATA, away);
    LptWrite(LPT_DATA, b);
  }
  const uint64_t wait_ns = uint64_t{us} * 1000;
  while (PortClockNs() - start < wait_ns) {
    LptWrite(LPT_DATA, away);
    LptWrite(LPT_DATA, b);
  }
}

uint8_t SpiByte(uint8_t value) {
  const unsigned count = setup_writes + read_hold_writes;
  unsigned work = value;
  for (int bit = 0; bit < 8; ++bit) {
    LptWriteData((work & 0x80) ? one_pattern : zero_pattern, count);
    work <<= 1;
    if (LptRead(LPT_STATUS) & miso_pin.mask) work |= 1;
  }
  LptWrite(LPT_DATA, lpt_data);
  const uint8_t received = work & 0xFF;
  return miso_pin.inverted ? ~received : received;
}

void SpiSend(uint8_t value) {
  const unsigned count = setup_writes + hold_writes;
  for (int bit = 0; bit < 8; ++bit) {
    LptWriteData((value & 0x80) ? one_pattern : zero_pattern, count);
    value <<= 1;
  }
  LptWrite(LPT_DATA, lpt_data);
}

void SpiTransfer(int count, uint8_t* buffer) {
  for (int i = 0; i < count; ++i) buffer[i] = SpiByte(buffer[i]);
}

void ResetPulse(uint32_t us) {
  LptWrite(LPT_DATA, lpt_data);
  if (us == 0) {
    LptWriteData(reset_pattern, setup_writes + hold_writes + 2);
  } else {
    lpt_data ^= reset_pin.mask;
    LptWrite(LPT_DATA, lpt_data);
    Delayus(us, false);
    lpt_data ^= reset_pin.mask;
  }
  LptWrite(LPT_DATA, lpt_data);
}
