// The bit-bang engine: the pin words it makes of bytes, and timed SCK phases
// that the simulated chip, wired straight to the lines, takes in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "adapter/linebitbang.h"
#include "platform/port.h"
#include "sim/simwired.h"

namespace {

constexpr BitBangPins PINS = {.sck = 0x01, .mosi = 0x02, .miso = 0x04, .rst = 0x08, .xtal = 0x10,
                              .rst_inverted = false};

TEST(BitBang, ByteWordsGoMostSignificantBitFirstWithSckLowThenHigh) {
  uint32_t words[16];
  BitBangByteWords(PINS, PINS.rst, 0xA5, words);
  const uint32_t expected[16] = {0x0A, 0x0B, 0x08, 0x09, 0x0A, 0x0B, 0x08, 0x09,
                                 0x08, 0x09, 0x0A, 0x0B, 0x08, 0x09, 0x0A, 0x0B};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
  const uint32_t samples[8] = {0x04, 0, 0x04, 0, 0, 0x04, 0, 0x04};
  EXPECT_EQ(BitBangByteFromSamples(PINS, samples), 0xA5);
}

TEST(BitBang, ResetIsActiveHighUnlessInverted) {
  BitBangPins inverted = PINS;
  inverted.rst_inverted = true;
  EXPECT_EQ(BitBangRest(PINS, true), PINS.rst);
  EXPECT_EQ(BitBangRest(PINS, false), 0u);
  EXPECT_EQ(BitBangRest(inverted, true), 0u);
  EXPECT_EQ(BitBangRest(inverted, false), PINS.rst);
}

TEST(BitBang, SckPhaseIsEightClocksRoundedUp) {
  EXPECT_EQ(BitBangPhaseNs(12000), 667u);
  EXPECT_EQ(BitBangPhaseNs(800), 10000u);
  EXPECT_EQ(BitBangPhaseNs(24000), 334u);
}

// Lines wired straight to a simulated chip whose clock is the real time; each
// write is noted with the time it returned.
class WiredLines : public BitBangLines {
 public:
  explicit WiredLines(const SimState& state) : chip_(state), start_(MonotonicClockNs()) {}
  void Write(uint32_t word) override {
    uint8_t pins = 0;
    if (word & PINS.sck) pins |= PIN_SCK;
    if (word & PINS.mosi) pins |= PIN_MOSI;
    if (word & PINS.rst) pins |= PIN_RST;
    if (word & PINS.xtal) pins |= PIN_XTAL1;
    chip_.Drive(pins, MonotonicClockNs() - start_);
    writes.push_back({word, MonotonicClockNs()});
  }
  uint32_t Read() override { return chip_.Miso() ? PINS.miso : 0; }

  struct Timed {
    uint32_t word;
    uint64_t ns;
  };
  std::vector<Timed> writes;

  // The shortest time between two SCK edges, and the fewest XTAL rises.
  uint64_t ShortestSckPhase(unsigned* fewest_rises) const {
    uint64_t shortest = UINT64_MAX;
    unsigned rises = 0;
    *fewest_rises = UINT32_MAX;
    for (size_t i = 1; i < writes.size(); ++i) {
      if ((writes[i].word & PINS.xtal) && !(writes[i - 1].word & PINS.xtal)) ++rises;
      if ((writes[i].word ^ writes[i - 1].word) & PINS.sck) {
        for (size_t j = i - 1; j > 0; --j) {
          if ((writes[j].word ^ writes[j - 1].word) & PINS.sck) {
            shortest = std::min(shortest, writes[i].ns - writes[j].ns);
            *fewest_rises = std::min(*fewest_rises, rises);
            break;
          }
        }
        rises = 0;
      }
    }
    return shortest;
  }

 private:
  SimWiredChip chip_;
  uint64_t start_;
};

uint8_t Command(BitBangEngine& engine, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t frame[4] = {a, b, c, d};
  engine.Transfer(frame, frame, 4);
  return frame[3];
}

TEST(BitBang, TimedPhasesProgramTheChipAtEachOscillator) {
  for (const unsigned khz : {800u, 12000u, 24000u}) {
    SimState state;
    state.crystal_khz = khz;
    state.flash[0x42] = 0x5A;
    WiredLines lines(state);
    BitBangEngine engine(lines, PINS, BitBangPhaseNs(khz), 8);
    engine.SetReset(true);
    engine.Wait(1000000);
    EXPECT_EQ(Command(engine, 0xAC, 0x53, 0, 0), 0x69) << khz << " kHz";
    EXPECT_EQ(Command(engine, 0x28, 1, 0, 0), 0x52) << khz << " kHz";
    EXPECT_EQ(Command(engine, 0x20, 0, 0x42, 0), 0x5A) << khz << " kHz";
    unsigned rises;
    EXPECT_GE(lines.ShortestSckPhase(&rises), BitBangPhaseNs(khz)) << khz << " kHz";
  }
}

// Without a crystal the engine clocks the chip on XTAL: eight rises in each
// SCK phase, and through the waits (a write cycle counts 64 of them).
TEST(BitBang, GeneratedClockGivesEachPhaseEightXtalRises) {
  SimState state;
  state.crystal_khz = 0;
  WiredLines lines(state);
  BitBangEngine engine(lines, PINS, 0, 8);
  engine.SetReset(true);
  engine.Wait(200000);
  ASSERT_EQ(Command(engine, 0xAC, 0x53, 0, 0), 0x69);
  Command(engine, 0x40, 0, 0x10, 0x3C);
  engine.Wait(1000000);
  EXPECT_EQ(Command(engine, 0x20, 0, 0x10, 0), 0x3C);
  unsigned rises;
  lines.ShortestSckPhase(&rises);
  EXPECT_GE(rises, 8u);
}

TEST(BitBang, WaitsAreNeverShorterThanAsked) {
  SimState state;
  WiredLines lines(state);
  BitBangEngine engine(lines, PINS, BitBangPhaseNs(12000), 8);
  for (const uint64_t ns : {0ull, 1000ull, 250000ull}) {
    const uint64_t start = MonotonicClockNs();
    engine.Wait(ns);
    EXPECT_GE(MonotonicClockNs() - start, ns);
  }
}

}  // namespace
