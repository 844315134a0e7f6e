// The chip wired straight to a host's lines: powered by its board, driven
// only by the levels the host sets, in the host's time.
#include <gtest/gtest.h>

#include "sim/simwired.h"

namespace {

constexpr uint64_t PHASE_NS = 1000;  // 12 clocks of the 12 MHz crystal

// A bit-banging master on the wired chip, in virtual time.
struct Host {
  explicit Host(const SimState& state) : chip(state) {}
  SimWiredChip chip;
  uint64_t now = 0;

  void Put(uint8_t pins) {
    now += PHASE_NS;
    chip.Drive(pins, now);
  }
  uint8_t Byte(uint8_t out, uint64_t phase_ns = PHASE_NS) {
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t mosi = (out >> bit) & 1 ? PIN_MOSI : 0;
      now += phase_ns;
      chip.Drive(PIN_RST | mosi, now);
      now += phase_ns;
      chip.Drive(PIN_RST | mosi | PIN_SCK, now);
      in = static_cast<uint8_t>(in << 1 | (chip.Miso() ? 1 : 0));
    }
    return in;
  }
  uint8_t Frame(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint64_t phase_ns = PHASE_NS) {
    Byte(a, phase_ns);
    Byte(b, phase_ns);
    Byte(c, phase_ns);
    return Byte(d, phase_ns);
  }
  void Connect() {
    Put(PIN_RST);
    now += 100000;  // RST high well over 64 clocks before SCK
  }
};

SimState Board89S52() {
  SimState state;
  state.flash[0x123] = 0x5A;
  return state;
}

TEST(SimWired, ProgramsReadsAndKeepsWhatWasWritten) {
  Host host(Board89S52());
  host.Connect();
  EXPECT_EQ(host.Frame(0xAC, 0x53, 0, 0), 0x69);
  EXPECT_EQ(host.Frame(0x28, 0, 0, 0), 0x1E);
  EXPECT_EQ(host.Frame(0x20, 0x01, 0x23, 0), 0x5A);
  host.Frame(0x40, 0x00, 0x10, 0xA5);
  host.now += 1000000;  // past the write cycle
  EXPECT_EQ(host.Frame(0x20, 0x00, 0x10, 0), 0xA5);
  SimState after;
  host.chip.StoreState(&after);
  EXPECT_EQ(after.flash[0x10], 0xA5);
  EXPECT_EQ(after.flash[0x123], 0x5A);
}

// SCK phases of fewer than 8 chip clocks are missed: the enable then fails.
TEST(SimWired, ShortSckPhasesAreMissed) {
  Host host(Board89S52());
  host.Connect();
  EXPECT_NE(host.Frame(0xAC, 0x53, 0, 0, 500), 0x69);  // 6 clocks
}

// A line the host hands back is low at the chip: RST low ends programming.
TEST(SimWired, LinesLeftUndrivenAreLow) {
  Host host(Board89S52());
  host.Connect();
  EXPECT_EQ(host.Frame(0xAC, 0x53, 0, 0), 0x69);
  host.Put(0);
  EXPECT_FALSE(host.chip.Chip().ProgrammingMode());
  EXPECT_EQ(host.chip.Pins(), 0);
}

TEST(SimWired, NoChipAnswersAllOnes) {
  SimState state;
  state.chip = SIM_CHIP_NONE;
  Host host(state);
  host.Connect();
  EXPECT_EQ(host.Frame(0xAC, 0x53, 0, 0), 0xFF);
}

}  // namespace
