#include "adapter/linebitbang.h"

#include "base/messages.h"
#include "platform/port.h"

uint64_t BitBangPhaseNs(unsigned osc_khz) {
  return (uint64_t{BITBANG_PHASE_CLOCKS} * 1000000 + osc_khz - 1) / osc_khz;
}

uint32_t BitBangRest(const BitBangPins& pins, bool rst_active) {
  return rst_active != pins.rst_inverted ? pins.rst : 0;
}

void BitBangByteWords(const BitBangPins& pins, uint32_t rest, uint8_t byte, uint32_t* words) {
  for (int bit = 7; bit >= 0; --bit) {
    const uint32_t mosi = (byte >> bit & 1) ? pins.mosi : 0;
    *words++ = rest | mosi;
    *words++ = rest | mosi | pins.sck;
  }
}

uint8_t BitBangByteFromSamples(const BitBangPins& pins, const uint32_t* samples) {
  unsigned byte = 0;
  for (int i = 0; i < 8; ++i) byte = byte << 1 | ((samples[i] & pins.miso) ? 1 : 0);
  return static_cast<uint8_t>(byte);
}

BitBangEngine::BitBangEngine(BitBangLines& lines, const BitBangPins& pins, uint64_t phase_ns,
                             unsigned xtal_rises)
    : lines_(lines),
      pins_(pins),
      phase_ns_(phase_ns),
      xtal_rises_(phase_ns == 0 ? xtal_rises : 0),
      rest_(BitBangRest(pins, false)),
      word_(rest_) {
  KASSERT(phase_ns != 0 || (pins.xtal != 0 && xtal_rises != 0));
}

void BitBangEngine::Put(uint32_t word) {
  lines_.Write(word);
  word_ = word;
}

// The edge word, once the phase since the last edge is over.
void BitBangEngine::Edge(uint32_t word) {
  Phase();
  Put(word);
  edge_ns_ = MonotonicClockNs();
}

void BitBangEngine::Phase() {
  if (xtal_rises_) {
    for (unsigned i = 0; i < xtal_rises_; ++i) {
      Put(word_ | pins_.xtal);
      Put(word_ & ~pins_.xtal);
    }
    return;
  }
  while (MonotonicClockNs() - edge_ns_ < phase_ns_) {
  }
}

void BitBangEngine::SetReset(bool active) {
  rest_ = BitBangRest(pins_, active);
  Edge(rest_);
}

void BitBangEngine::Transfer(const uint8_t* tx, uint8_t* rx, unsigned count) {
  uint32_t words[16];
  uint32_t samples[8];
  for (unsigned i = 0; i < count; ++i) {
    BitBangByteWords(pins_, rest_, tx[i], words);
    for (int bit = 0; bit < 8; ++bit) {
      Edge(words[2 * bit]);
      Edge(words[2 * bit + 1]);
      if (rx) samples[bit] = lines_.Read();
    }
    if (rx) rx[i] = BitBangByteFromSamples(pins_, samples);
  }
  // SCK back to rest, so that the next command or RST change starts from it.
  Edge(rest_);
}

void BitBangEngine::Wait(uint64_t ns) {
  const uint64_t start = MonotonicClockNs();
  if (!xtal_rises_) {
    while (MonotonicClockNs() - start < ns) {
    }
    return;
  }
  while (MonotonicClockNs() - start < ns) {
    Put(word_ | pins_.xtal);
    Put(word_ & ~pins_.xtal);
  }
}
