// The bit-bang engine that the FTDI and GPIO transports share: the pin
// states it makes of bytes, the bytes it reads back from samples, RST's
// polarity and the generated clock; and the timed pin driver of the GPIO
// lines, whose SCK phases a simulated chip wired straight to the lines takes
// in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "sim/simwired.h"
#include "transport/bitbang.h"
#include "transport/timedlines.h"

namespace {

// SCK, MISO, MOSI, XTAL and RST on lines 0 to 4.
BitbangPins Lines() {
  BitbangPins pins;
  pins.sck.line = 0;
  pins.miso.line = 1;
  pins.mosi.line = 2;
  pins.xtal.line = 3;
  pins.rst.line = 4;
  return pins;
}
const BitbangPins LINES = Lines();

// A serial loop-back through the pin states: what the chip returns on MISO is
// what it took from MOSI one byte before (a shift register of one byte).
std::vector<uint8_t> LoopBack(const BitbangPins& pins, const std::vector<uint8_t>& states) {
  std::vector<uint8_t> samples(states.size() + 1);
  uint8_t levels = 0, shift = 0;
  bool miso = false, sck = false;
  const auto bit = [](const BitbangLine& l) { return uint8_t(1u << l.line); };
  for (size_t i = 0; i <= states.size(); ++i) {
    samples[i] =
        uint8_t((levels & ~bit(pins.miso)) | ((miso != pins.miso.inverted) ? bit(pins.miso) : 0));
    if (i == states.size()) break;
    levels = states[i];
    const bool now = ((levels & bit(pins.sck)) != 0) != pins.sck.inverted;
    if (now && !sck) {
      miso = shift & 0x80;
      shift = uint8_t(shift << 1 | (((levels & bit(pins.mosi)) != 0) != pins.mosi.inverted));
    }
    sck = now;
  }
  return samples;
}

TEST(BitbangEngine, BytesComeBackThroughTheSamplesOneStateBehind) {
  BitbangPins inverted = LINES;
  inverted.mosi.inverted = true;
  inverted.miso.inverted = true;
  inverted.sck.inverted = true;
  for (const BitbangPins& pins : {LINES, inverted}) {
    for (unsigned phase : {1u, 3u}) {
      BitbangEngine engine(pins, true, phase, false);
      const std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xFF, 0x00};
      std::vector<uint8_t> states(bytes.size() * engine.ByteStates() + 1);
      unsigned n = engine.Bytes(bytes.data(), unsigned(bytes.size()), states.data());
      ASSERT_EQ(n, bytes.size() * 16 * phase);
      n += engine.Idle(1, true, states.data() + n);
      const std::vector<uint8_t> samples = LoopBack(pins, states);
      uint8_t answer[4];
      engine.Answer(samples.data(), 4, answer);
      // The loop-back answers each byte during the next one.
      EXPECT_EQ(answer[1], 0xA5);
      EXPECT_EQ(answer[2], 0x3C);
      EXPECT_EQ(answer[3], 0xFF);
    }
  }
}

// With hold states each bit ends with SCK low and the bit still on MOSI, so
// that MOSI never changes with the falling edge; the bytes still come back.
TEST(BitbangEngine, HoldStatesKeepMosiAfterSckFalls) {
  BitbangEngine engine(LINES, true, 4, false, 1);
  const std::vector<uint8_t> bytes = {0xA5, 0x3C, 0x0F};
  std::vector<uint8_t> states(bytes.size() * engine.ByteStates() + 1);
  unsigned n = engine.Bytes(bytes.data(), unsigned(bytes.size()), states.data());
  n += engine.Idle(1, true, states.data() + n);
  const uint8_t sck = 1u << LINES.sck.line, mosi = 1u << LINES.mosi.line;
  for (unsigned i = 1; i + 1 < n; ++i) {
    const bool falls = (states[i - 1] & sck) && !(states[i] & sck);
    if (falls) {
      EXPECT_EQ(states[i] & mosi, states[i - 1] & mosi) << "state " << i;
    }
  }
  const std::vector<uint8_t> samples = LoopBack(LINES, states);
  uint8_t answer[3];
  engine.Answer(samples.data(), 3, answer);
  EXPECT_EQ(answer[1], 0xA5);
  EXPECT_EQ(answer[2], 0x3C);
}

TEST(BitbangEngine, RstPolarityAndTheGeneratedClock) {
  const BitbangPins pins = LINES;
  EXPECT_EQ(BitbangEngine(pins, true, 1, false).Levels(true), 0x10);
  EXPECT_EQ(BitbangEngine(pins, true, 1, false).Levels(false), 0x00);
  EXPECT_EQ(BitbangEngine(pins, false, 1, false).Levels(true), 0x00);
  EXPECT_EQ(BitbangEngine(pins, false, 1, false).Levels(false), 0x10);
  EXPECT_EQ(pins.OutputMask(false), 0x15);
  EXPECT_EQ(pins.OutputMask(true), 0x1D);
  BitbangEngine clocked(pins, true, 1, true);
  uint8_t states[4];
  clocked.Idle(4, true, states);
  EXPECT_EQ(states[0], 0x18);
  EXPECT_EQ(states[1], 0x10);
  EXPECT_EQ(states[2], 0x18);
  EXPECT_EQ(states[3], 0x10);
}

TEST(BitbangEngine, SckPhaseIsEightClocksRoundedUp) {
  EXPECT_EQ(BitbangPhaseNs(12000), 667u);
  EXPECT_EQ(BitbangPhaseNs(800), 10000u);
  EXPECT_EQ(BitbangPhaseNs(24000), 334u);
}

// The bits of LINES.
constexpr uint8_t SCK = 0x01, MISO = 0x02, MOSI = 0x04, XTAL = 0x08, RST = 0x10;

// Lines wired straight to a simulated chip whose clock is the real time; each
// write is noted with the time it returned.
class WiredLines : public TimedLines {
 public:
  explicit WiredLines(const SimState& state) : chip_(state), start_(MonotonicClockNs()) {}
  void Write(uint8_t word) override {
    uint8_t pins = 0;
    if (word & SCK) pins |= PIN_SCK;
    if (word & MOSI) pins |= PIN_MOSI;
    if (word & RST) pins |= PIN_RST;
    if (word & XTAL) pins |= PIN_XTAL1;
    chip_.Drive(pins, MonotonicClockNs() - start_);
    writes.push_back({word, MonotonicClockNs()});
  }
  uint8_t Read() override { return chip_.Miso() ? MISO : 0; }

  struct Timed {
    uint8_t word;
    uint64_t ns;
  };
  std::vector<Timed> writes;

  // The shortest time between two SCK edges, and the fewest XTAL rises.
  uint64_t ShortestSckPhase(unsigned* fewest_rises) const {
    uint64_t shortest = UINT64_MAX;
    unsigned rises = 0;
    *fewest_rises = UINT32_MAX;
    for (size_t i = 1; i < writes.size(); ++i) {
      if ((writes[i].word & XTAL) && !(writes[i - 1].word & XTAL)) ++rises;
      if ((writes[i].word ^ writes[i - 1].word) & SCK) {
        for (size_t j = i - 1; j > 0; --j) {
          if ((writes[j].word ^ writes[j - 1].word) & SCK) {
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

uint8_t Command(TimedLineDriver& engine, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t frame[4] = {a, b, c, d};
  engine.Transfer(frame, frame, 4);
  return frame[3];
}

TEST(TimedLineDriver, TimedPhasesProgramTheChipAtEachOscillator) {
  for (const unsigned khz : {800u, 12000u, 24000u}) {
    SimState state;
    state.crystal_khz = khz;
    state.flash[0x42] = 0x5A;
    WiredLines lines(state);
    TimedLineDriver engine(lines, LINES, true, BitbangPhaseNs(khz), 8);
    engine.SetReset(true);
    engine.Wait(1000000);
    EXPECT_EQ(Command(engine, 0xAC, 0x53, 0, 0), 0x69) << khz << " kHz";
    EXPECT_EQ(Command(engine, 0x28, 1, 0, 0), 0x52) << khz << " kHz";
    EXPECT_EQ(Command(engine, 0x20, 0, 0x42, 0), 0x5A) << khz << " kHz";
    unsigned rises;
    EXPECT_GE(lines.ShortestSckPhase(&rises), BitbangPhaseNs(khz)) << khz << " kHz";
  }
}

// A chip in SPI mode 1 (the 89S8253) wired straight to the lines: with MOSI
// held after SCK falls it takes the commands and answers them; with MOSI
// changing as SCK falls, as for a mode-0 chip, it takes none.
TEST(TimedLineDriver, AMode1ChipTakesTheCommandsOnlyWithMosiHeld) {
  for (const bool mode1 : {true, false}) {
    SimState state;
    state.chip = 4;  // 89S8253
    ASSERT_STREQ(sim_chip_types[state.chip].name, "89S8253");
    state.crystal_khz = 12000;
    state.flash[0x42] = 0x5A;
    WiredLines lines(state);
    TimedLineDriver engine(lines, LINES, true, BitbangPhaseNs(12000), 8, mode1);
    engine.SetReset(true);
    engine.Wait(1000000);
    Command(engine, 0xAC, 0x53, 0, 0);
    const uint8_t signature[2] = {Command(engine, 0x28, 0, 0x30, 0),
                                  Command(engine, 0x28, 0, 0x31, 0)};
    const uint8_t code = Command(engine, 0x20, 0, 0x42, 0);
    if (mode1) {
      EXPECT_EQ(signature[0], 0x1E);
      EXPECT_EQ(signature[1], 0x73);
      EXPECT_EQ(code, 0x5A);
    } else {
      EXPECT_FALSE(signature[0] == 0x1E && signature[1] == 0x73) << "a mode-0 clock";
    }
  }
}

// Without a crystal the engine clocks the chip on XTAL: eight rises in each
// SCK phase, and through the waits (a write cycle counts 64 of them).
TEST(TimedLineDriver, GeneratedClockGivesEachPhaseEightXtalRises) {
  SimState state;
  state.crystal_khz = 0;
  WiredLines lines(state);
  TimedLineDriver engine(lines, LINES, true, 0, 8);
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

TEST(TimedLineDriver, WaitsAreNeverShorterThanAsked) {
  SimState state;
  WiredLines lines(state);
  TimedLineDriver engine(lines, LINES, true, BitbangPhaseNs(12000), 8);
  for (const uint64_t ns : {0ull, 1000ull, 250000ull}) {
    const uint64_t start = MonotonicClockNs();
    engine.Wait(ns);
    EXPECT_GE(MonotonicClockNs() - start, ns);
  }
}

// Lines that note each state written and answer with a fixed sample.
class NotedLines : public TimedLines {
 public:
  explicit NotedLines(uint8_t sample) : sample_(sample) {}
  void Write(uint8_t state) override { states.push_back(state); }
  uint8_t Read() override { return sample_; }
  std::vector<uint8_t> states;

 private:
  uint8_t sample_;
};

TEST(TimedLineDriver, RstPolarityAndMisoLevelComeFromThePins) {
  struct Case {
    bool rst_active_high;
    bool miso_inverted;
    uint8_t sample;
    uint8_t rst_active;  // the RST bit while active
    uint8_t answer;
  };
  const Case cases[] = {
      {true, false, MISO, RST, 0xFF},
      {true, true, MISO, RST, 0x00},
      {false, false, 0, 0, 0x00},
      {false, true, 0, 0, 0xFF},
  };
  for (const Case& c : cases) {
    BitbangPins pins = LINES;
    pins.miso.inverted = c.miso_inverted;
    NotedLines lines(c.sample);
    TimedLineDriver driver(lines, pins, c.rst_active_high, 1, 0);
    driver.SetReset(true);
    uint8_t byte = 0xA5;
    driver.Transfer(&byte, &byte, 1);
    EXPECT_EQ(byte, c.answer);
    // Reset, 16 states of the byte (MSB first: SCK low with MOSI 1, then high), rest.
    ASSERT_EQ(lines.states.size(), 18u);
    EXPECT_EQ(lines.states[0], c.rst_active);
    EXPECT_EQ(lines.states[1], c.rst_active | MOSI);
    EXPECT_EQ(lines.states[2], c.rst_active | MOSI | SCK);
    EXPECT_EQ(lines.states[3], c.rst_active);
    EXPECT_EQ(lines.states[17], c.rst_active);
    driver.SetReset(false);
    EXPECT_EQ(lines.states.back(), c.rst_active ^ RST);
  }
}

}  // namespace
