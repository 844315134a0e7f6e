#include "transport/timedlines.h"

#include "base/messages.h"
#include "platform/clock.h"

TimedLineDriver::TimedLineDriver(TimedLines& lines, const BitbangPins& pins, bool rst_active_high,
                                 uint64_t phase_ns, unsigned xtal_rises, bool mode1)
    : lines_(lines),
      engine_(pins, rst_active_high, 1, false),
      phase_ns_(phase_ns),
      xtal_rises_(phase_ns == 0 ? xtal_rises : 0),
      xtal_(phase_ns == 0 ? BitbangBit(pins.xtal) : 0),
      mode1_(mode1),
      rest_(engine_.Levels(false)),
      state_(rest_) {
  KASSERT(phase_ns != 0 || (xtal_ != 0 && xtal_rises != 0));
}

void TimedLineDriver::Put(uint8_t state) {
  lines_.Write(state);
  state_ = state;
}

// The edge state, once the phase since the last edge is over.
void TimedLineDriver::Edge(uint8_t state) {
  Phase();
  Put(state);
  edge_ns_ = MonotonicClockNs();
}

void TimedLineDriver::XtalCycle() {
  Put(static_cast<uint8_t>(state_ | xtal_));
  Put(static_cast<uint8_t>(state_ & ~xtal_));
}

void TimedLineDriver::Phase() {
  if (xtal_rises_) {
    for (unsigned i = 0; i < xtal_rises_; ++i) XtalCycle();
    return;
  }
  WaitSinceNs(edge_ns_, phase_ns_);
}

// A quarter of a phase since SCK fell.
void TimedLineDriver::HoldAfterFall() {
  if (xtal_rises_) {
    for (unsigned i = 0; i < (xtal_rises_ + 3) / 4; ++i) XtalCycle();
    return;
  }
  while (MonotonicClockNs() - edge_ns_ < (phase_ns_ + 3) / 4) {
  }
}

void TimedLineDriver::SetReset(bool active) {
  rest_ = engine_.Levels(active);
  Edge(rest_);
}

void TimedLineDriver::Transfer(const uint8_t* tx, uint8_t* rx, unsigned count) {
  uint8_t states[16];
  for (unsigned i = 0; i < count; ++i) {
    engine_.Bytes(&tx[i], 1, states);
    unsigned value = 0;
    const uint8_t mosi = BitbangBit(engine_.Pins().mosi);
    for (int bit = 0; bit < 8; ++bit) {
      if (mode1_) {
        // SCK falls with MOSI as it was; the bit follows a quarter phase on.
        Edge(static_cast<uint8_t>((states[2 * bit] & ~mosi) | (state_ & mosi)));
        HoldAfterFall();
        Put(states[2 * bit]);
      } else {
        Edge(states[2 * bit]);
      }
      Edge(states[2 * bit + 1]);
      if (rx) value = (value << 1) | (engine_.Miso(lines_.Read()) ? 1u : 0u);
    }
    if (rx) rx[i] = static_cast<uint8_t>(value);
  }
  // SCK back to rest, so that the next command or RST change starts from it.
  if (mode1_) {
    const uint8_t mosi = BitbangBit(engine_.Pins().mosi);
    Edge(static_cast<uint8_t>((rest_ & ~mosi) | (state_ & mosi)));
    HoldAfterFall();
    Put(rest_);
  } else {
    Edge(rest_);
  }
}

// A generated clock runs through the whole wait; with a crystal the wait
// sleeps.
void TimedLineDriver::Wait(uint64_t ns) {
  const uint64_t start = MonotonicClockNs();
  if (!xtal_rises_) {
    WaitSinceNs(start, ns);
    return;
  }
  while (MonotonicClockNs() - start < ns) XtalCycle();
}
