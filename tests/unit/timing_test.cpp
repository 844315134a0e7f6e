// SCK timing from the oscillator, the prepared bit patterns, counted delays
// with their wait floor, and the serial bit transfer.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "tests/support/lpt_seam.h"
#include "tests/support/recording_port.h"
#include "tests/support/run_error.h"
#include "tests/support/trace_level.h"
#include "transport/lpt/lptport.h"
#include "transport/lpt/lpttransport.h"

using Seam = LptTransportSeam;

using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::string>;

// n copies of the pair a, b.
static Bytes Pairs(int n, uint8_t a, uint8_t b) {
  Bytes bytes;
  for (int i = 0; i < n; ++i) {
    bytes.push_back(a);
    bytes.push_back(b);
  }
  return bytes;
}
static Bytes Repeat(int n, uint8_t value) { return Bytes(n, value); }
static Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Timing : public testing::Test {
 protected:
  // The default wires-only cable: MOSI D5, SCK D6, RESET D4, XTAL D3, MISO
  // ACK; the idle byte is 0x10.
  void OpenNudap(const LptSettings& settings = {}) {
    lpt_ = OpenCable(port_, settings);
    port_.ClearLog();
  }
  RecordingPort port_;
  std::unique_ptr<LptTransport> lpt_;
};

// The phases by value, from the clock alone; a transport opened on them
// writes that many data bytes per bit.
TEST_F(Timing, WorkedValues) {
  struct Row {
    int osc_khz, sck_divider;
    unsigned cycles_per_ms;
    int setup, hold, read_hold, command_writes;
    bool generated;
  };
  static const Row rows[] = {
      {800, 1, 1000, 10, 10, 9, 608, false},         {40000, 1, 1000, 1, 1, 1, 64, false},
      {1, 1, 1000, 8000, 8000, 7999, 511968, false}, {0, 1, 1000, 16, 16, 16, 1024, true},
      {0, 32, 1000, 512, 512, 512, 32768, true},     {800, 1, 667, 7, 7, 6, 416, false},
      {12000, 1, 4000, 3, 3, 2, 160, false},
  };
  LptWiring nudap;
  nudap.xtal = {LPT_DATA, 0x08, false, LPT_OUTPUT};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "osc " << row.osc_khz << " kHz, divider " << row.sck_divider
                                    << ", rate " << row.cycles_per_ms);
    const LptTiming timing = LptTimingFor({.cycles_per_ms = row.cycles_per_ms,
                                           .osc_khz = row.osc_khz,
                                           .sck_divider = row.sck_divider},
                                          nudap, 0x10);
    EXPECT_EQ(timing.cycles_per_ms, row.cycles_per_ms);
    EXPECT_EQ(timing.setup_writes, row.setup);
    EXPECT_EQ(timing.hold_writes, row.hold);
    EXPECT_EQ(timing.read_hold_writes, row.read_hold);
    EXPECT_EQ(timing.command_writes, row.command_writes);
    EXPECT_EQ(timing.xtal_generated, row.generated);
    EXPECT_EQ(timing.xtal_mask, 0x08);
    EXPECT_EQ(timing.zero_pattern.size(), size_t(row.setup + row.hold));
    EXPECT_EQ(timing.reset_pattern.size(), size_t(row.setup + row.hold + 2));
    RecordingPort port;
    const auto lpt = OpenCable(port, {.osc_khz = row.osc_khz,
                                      .sck_divider = row.sck_divider,
                                      .forced_cycles_per_ms = row.cycles_per_ms});
    port.logging = false;
    port.data_writes = 0;
    Seam::SpiByte(*lpt, 0x5A);
    EXPECT_EQ(port.data_writes, 8u * (row.setup + row.read_hold) + 1);
    port.data_writes = 0;
    Seam::SpiSend(*lpt, 0x5A);
    EXPECT_EQ(port.data_writes, 8u * (row.setup + row.hold) + 1);
  }
}

// A chip not in mode 0: the low phase takes at least two writes, a quarter
// of them (rounded up) after SCK falls; the trace still tells the phases
// that the clock asks for.
TEST_F(Timing, ModeOneLowPhaseByValue) {
  struct Row {
    int osc_khz;
    SpiMode mode;
    int setup, tail, hold, command_writes;
  };
  static const Row rows[] = {
      {800, SPI_MODE_1, 10, 3, 10, 608},     {40000, SPI_MODE_1, 2, 1, 1, 96},
      {40000, SPI_MODE_UNSURE, 2, 1, 1, 96}, {0, SPI_MODE_1, 16, 4, 16, 1024},
      {40000, SPI_MODE_0, 1, 0, 1, 64},
  };
  LptWiring nudap;
  nudap.sck = {LPT_DATA, 0x40, false, LPT_OUTPUT};
  nudap.xtal = {LPT_DATA, 0x08, false, LPT_OUTPUT};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "osc " << row.osc_khz << " kHz, mode " << int(row.mode));
    const LptTiming t = LptTimingFor({.osc_khz = row.osc_khz, .spi_mode = row.mode}, nudap, 0x10);
    EXPECT_EQ(t.setup_writes, row.setup);
    EXPECT_EQ(t.tail_writes, row.tail);
    EXPECT_EQ(t.hold_writes, row.hold);
    EXPECT_EQ(t.command_writes, row.command_writes);
    // SCK high for hold writes, after setup - tail low ones.
    const size_t rise = size_t(row.setup - row.tail);
    for (size_t i = 0; i < t.zero_pattern.size(); ++i) {
      const bool high = i >= rise && i < rise + size_t(row.hold);
      EXPECT_EQ((t.zero_pattern[i] & 0x40) != 0, high) << "write " << i;
    }
  }
  const TraceLevelScope trace(2);
  testing::internal::CaptureStdout();
  const auto lpt = OpenCable(port_, {.osc_khz = 40000});
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(lpt->UseSpiMode(SPI_MODE_1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t% osc = 40000kHz -> setup=1, hold=1,1\n");
}

// A cable without XTAL keeps no XTAL bit in its timing.
TEST_F(Timing, NoXtalMaskWithoutAnXtalLine) {
  EXPECT_EQ(LptTimingFor({}, LptWiring{}, 0).xtal_mask, 0);
}

TEST_F(Timing, TracesOfTheRateAndTheSckPhases) {
  const TraceLevelScope trace(2);
  testing::internal::CaptureStdout();
  OpenNudap();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\t% LPT base port 0x278\n\t% assume that LPT data writes not faster then 1uS\n"
            "\t% NUDAP mode\n"
            "\t% osc = 800kHz -> setup=10, hold=10,9\n");
  testing::internal::CaptureStdout();
  OpenNudap({.osc_khz = 0, .sck_divider = 3, .forced_cycles_per_ms = 2000});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\t% LPT speed forced to 2000 cycles per 1mS\n"
            "\t% NUDAP mode\n"
            "\t% osc = 0kHz -> XTAL will be generated\n"
            "\t% with SCK low 24 periods, high 24 periods\n");
}

// The rate that the port measured at its open counts where it is the faster:
// no SCK phase may come out shorter than the chip's 8 oscillator periods.
TEST_F(Timing, PhasesFollowTheFasterOfTheSettledAndTheMeasuredRate) {
  struct Row {
    unsigned forced, measured;  // 0: not forced, not measured
    unsigned rate;
    int setup;  // at the default 800 kHz
    const char* trace;
  };
  static const Row rows[] = {
      {0, 0, 1000, 10, ""},
      {0, 700, 1000, 10, ""},
      {0, 4000, 4000, 40, "\t% LPT writes faster: timing uses the measured 4000 cycles per 1mS\n"},
      {2000, 1500, 2000, 20, ""},
      {2000, 20000, 20000, 200,
       "\t% LPT writes faster: timing uses the measured 20000 cycles per 1mS\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "forced " << row.forced << ", measured " << row.measured);
    RecordingPort port;
    const LptSettings settings = {.forced_cycles_per_ms = row.forced};
    const auto settled = Seam::Bare(port, port.base, settings);
    testing::internal::CaptureStdout();
    {
      const TraceLevelScope trace(1);
      Seam::SettleRate(*settled, row.measured);
    }
    const std::string settled_trace =
        row.forced
            ? "\t% LPT speed forced to " + std::to_string(row.forced) + " cycles per 1mS\n"
            : "\t% LPT base port 0x278\n\t% assume that LPT data writes not faster then 1uS\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), settled_trace + row.trace);
    EXPECT_EQ(Seam::Timing(*settled).cycles_per_ms, row.rate);
    EXPECT_EQ(LptSettledRate(row.forced, row.measured), row.rate);
    const auto lpt = OpenLptTransport(port, port.base, row.measured, settings, nullptr);
    EXPECT_EQ(Seam::Timing(*lpt).cycles_per_ms, row.rate);
    EXPECT_EQ(Seam::Timing(*lpt).setup_writes, row.setup);
  }
}

TEST_F(Timing, PatternsWithTheOscillatorOfTheChip) {
  OpenNudap();
  const LptTiming& t = Seam::Timing(*lpt_);
  ASSERT_EQ(t.setup_writes + t.hold_writes, 20);
  EXPECT_EQ(t.zero_pattern, Join(Repeat(10, 0x10), Repeat(10, 0x50)));
  EXPECT_EQ(t.one_pattern, Join(Repeat(10, 0x30), Repeat(10, 0x70)));
  EXPECT_EQ(t.reset_pattern, Join(Join(Repeat(1, 0x10), Repeat(20, 0x00)), Repeat(1, 0x10)));
}

// For a chip that takes MOSI on the falling edge (SPI mode 1) a quarter of
// the low phase follows the high phase with the bit still on MOSI; a bit
// keeps its number of writes. Mode 0 keeps the patterns above.
TEST_F(Timing, PatternsInSpiMode1HoldTheBitAfterSckFalls) {
  OpenNudap();
  const int command_writes = Seam::Timing(*lpt_).command_writes;
  ASSERT_TRUE(lpt_->UseSpiMode(SPI_MODE_1));
  const LptTiming& t = Seam::Timing(*lpt_);
  EXPECT_EQ(t.tail_writes, 3);
  EXPECT_EQ(t.zero_pattern, Join(Join(Repeat(7, 0x10), Repeat(10, 0x50)), Repeat(3, 0x10)));
  EXPECT_EQ(t.one_pattern, Join(Join(Repeat(7, 0x30), Repeat(10, 0x70)), Repeat(3, 0x30)));
  EXPECT_EQ(t.command_writes, command_writes);
  ASSERT_TRUE(lpt_->UseSpiMode(SPI_MODE_0));
  EXPECT_EQ(t.zero_pattern, Join(Repeat(10, 0x10), Repeat(10, 0x50)));
  // A low phase of one write cannot hold two bits: it takes two in mode 1.
  OpenNudap({.osc_khz = 12000});
  ASSERT_EQ(Seam::Timing(*lpt_).setup_writes, 1);
  ASSERT_TRUE(lpt_->UseSpiMode(SPI_MODE_1));
  EXPECT_EQ(Seam::Timing(*lpt_).setup_writes, 2);
  EXPECT_EQ(Seam::Timing(*lpt_).one_pattern,
            Join(Join(Repeat(1, 0x30), Repeat(1, 0x70)), Repeat(1, 0x30)));
}

TEST_F(Timing, PatternsToggleAGeneratedXtalAtEveryOddWrite) {
  OpenNudap({.osc_khz = 0});
  const LptTiming& t = Seam::Timing(*lpt_);
  ASSERT_EQ(t.setup_writes + t.hold_writes, 32);
  EXPECT_EQ(t.zero_pattern, Join(Pairs(8, 0x10, 0x18), Pairs(8, 0x50, 0x58)));
  EXPECT_EQ(t.one_pattern, Join(Pairs(8, 0x30, 0x38), Pairs(8, 0x70, 0x78)));
  EXPECT_EQ(t.reset_pattern,
            Join(Join(Pairs(1, 0x10, 0x08), Pairs(15, 0x00, 0x08)), Pairs(1, 0x00, 0x18)));
}

TEST_F(Timing, PatternsHoldEveryGroupOn) {
  OpenNudap({.power_from_lpt = true});  // POWER drives D0, D1, D2, D7 high
  EXPECT_EQ(Seam::Timing(*lpt_).zero_pattern[0], 0x97);
  EXPECT_EQ(Seam::Timing(*lpt_).one_pattern[Seam::Timing(*lpt_).setup_writes], 0xF7);
  EXPECT_EQ(Seam::Data(*lpt_), 0x10);  // the groups reach the data register only when switched on
}

TEST_F(Timing, DelayPairCounts) {
  struct Row {
    unsigned cycles_per_ms;
    uint32_t us;
    uint64_t pairs;
  };
  static const Row rows[] = {
      {1000, 0, 0},   {1000, 1, 1},           {1000, 100, 50},
      {667, 100, 33}, {1000, 300000, 150000}, {1000, 10000000, 5000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.us << " us at " << row.cycles_per_ms);
    RecordingPort port;
    const auto lpt = OpenCable(port, {.forced_cycles_per_ms = row.cycles_per_ms});
    // A port exactly as fast as assumed: the clock adds no pairs.
    port.ns_per_access = 1000000 / row.cycles_per_ms + 1;
    port.logging = false;
    port.data_writes = 0;
    port.clock_reads = 0;
    Seam::Delayus(*lpt, row.us, true);
    EXPECT_EQ(port.data_writes, 2 * row.pairs);
    EXPECT_EQ(port.clock_reads, 2);
  }
}

TEST_F(Timing, DelayLeavesTheDataRegisterAsItWas) {
  OpenNudap();
  port_.data = 0x10;
  Seam::Delayus(*lpt_, 6, true);
  EXPECT_EQ(port_.LogText(), (Log{"rD", "wD 10 x6"}));
}

TEST_F(Timing, DelayRunsAGeneratedClockUnlessToldNot) {
  OpenNudap({.osc_khz = 0});
  port_.data = 0x10;
  Seam::Delayus(*lpt_, 6, false);
  EXPECT_EQ(port_.DataWrites(), Pairs(3, 0x18, 0x10));
  port_.ClearLog();
  Seam::Delayus(*lpt_, 6, true);
  EXPECT_EQ(port_.DataWrites(), Repeat(6, 0x10));
}

TEST_F(Timing, DelayNeverEndsBeforeItsTimeOnAFastPort) {
  OpenNudap();
  port_.ns_per_access = 100;  // ten writes per microsecond
  port_.logging = false;
  port_.clock_reads = 0;
  port_.data_writes = 0;
  const uint64_t start = port_.now_ns;
  Seam::Delayus(*lpt_, 100, true);
  const uint64_t elapsed = port_.now_ns - start;
  EXPECT_GE(elapsed, 100000u);
  EXPECT_LT(elapsed, 100000u + 2 * 100);  // at most one pair more than needed
  const uint64_t pairs = port_.data_writes / 2;
  EXPECT_EQ(pairs, 500u);
  // The clock is read before and after the 50 counted pairs and once per
  // extra pair, never inside the counted loop.
  EXPECT_EQ(port_.clock_reads, static_cast<int>(1 + (pairs - 50) + 1));
}

TEST_F(Timing, GeneratedClockWithoutXtalIsAnInternalTimingError) {
  OpenNudap();
  Seam::Timing(*lpt_).xtal_generated = true;
  Seam::Timing(*lpt_).xtal_mask = 0;
  EXPECT_RUN_ERROR(Seam::Delayus(*lpt_, 0, false), EXIT_TIMING,
                   testing::MatchesRegex("^XTAL==0 in Delayus\n$"));
}

// The cable answers with MISO at one logical level whatever is sent.
static uint8_t StatusAllHigh(uint8_t, uint8_t) { return 0xFF; }
static uint8_t StatusAllLow(uint8_t, uint8_t) { return 0x00; }

// The default cable's wiring with MISO on another pin, as a pin-map file
// would give it.
static LptWiring NudapWithMiso(const SignalPin& miso) {
  LptWiring wiring;
  wiring.mosi = {LPT_DATA, 0x20, false, LPT_OUTPUT};
  wiring.sck = {LPT_DATA, 0x40, false, LPT_OUTPUT};
  wiring.reset = {LPT_DATA, 0x10, false, LPT_OUTPUT};
  wiring.xtal = {LPT_DATA, 0x08, false, LPT_OUTPUT};
  wiring.miso = miso;
  return wiring;
}

TEST_F(Timing, SpiByteSendsMostSignificantBitFirstAndReadsMisoTiedHighOrLow) {
  struct Row {
    const char* name;
    SignalPin miso;
    uint8_t (*status)(uint8_t, uint8_t);
    uint8_t received;
  };
  static const Row rows[] = {
      {"ACK high", {LPT_STATUS, 0x40, false, LPT_INPUT}, StatusAllHigh, 0xFF},
      {"ACK low", {LPT_STATUS, 0x40, false, LPT_INPUT}, StatusAllLow, 0x00},
      {"BUSY high", {LPT_STATUS, 0x80, true, LPT_INPUT}, StatusAllLow, 0xFF},
      {"BUSY low", {LPT_STATUS, 0x80, true, LPT_INPUT}, StatusAllHigh, 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingPort port;
    const LptWiring wiring = NudapWithMiso(row.miso);
    const auto lpt = OpenCable(port, {.kind = MAP_FILE}, &wiring);
    port.ClearLog();
    port.status = row.status;
    EXPECT_EQ(Seam::SpiByte(*lpt, 0xAC), row.received);
    // MOSI 1, 0, 1, 0, 1, 1, 0, 0: 10 writes with SCK low, 9 with SCK high,
    // then MISO is read; the data lines end at the idle byte.
    const Log one = {"wD 30 x10", "wD 70 x9", "rS"};
    const Log zero = {"wD 10 x10", "wD 50 x9", "rS"};
    Log expected;
    for (const Log* bit : {&one, &zero, &one, &zero, &one, &one, &zero, &zero}) {
      expected.insert(expected.end(), bit->begin(), bit->end());
    }
    expected.push_back("wD 10");
    EXPECT_EQ(port.LogText(), expected);
  }
}

TEST_F(Timing, SpiSendWritesWholePatternsAndReadsNothing) {
  OpenNudap();
  Seam::SpiSend(*lpt_, 0x80);
  Log expected = {"wD 30 x10", "wD 70 x10"};
  for (int i = 0; i < 7; ++i) {
    expected.push_back("wD 10 x10");
    expected.push_back("wD 50 x10");
  }
  expected.push_back("wD 10");
  EXPECT_EQ(port_.LogText(), expected);
}

// MISO gives back the complement of MOSI as it is while SCK is high.
static uint8_t InvertingLoopback(uint8_t data, uint8_t) { return (data & 0x20) ? 0x00 : 0x40; }

TEST_F(Timing, TransferReplacesEachByteByTheByteReceivedWithIt) {
  OpenNudap();
  port_.status = InvertingLoopback;
  uint8_t frame[4] = {0xAC, 0x53, 0x00, 0xF0};
  lpt_->Transfer(frame, 4);
  EXPECT_EQ(Bytes(frame, frame + 4), (Bytes{0x53, 0xAC, 0xFF, 0x0F}));
}

TEST_F(Timing, ShortResetPulseIsOneBitTimeBetweenTwoIdleWrites) {
  OpenNudap();
  lpt_->ResetPulse(0);
  // The idle byte, then the pattern: idle, RESET released for S + H writes, idle.
  EXPECT_EQ(port_.DataWrites(), Join(Join(Repeat(2, 0x10), Repeat(20, 0x00)), Repeat(2, 0x10)));
  EXPECT_EQ(Seam::Data(*lpt_), 0x10);
}

TEST_F(Timing, TimedResetPulseRunsTheGeneratedClock) {
  OpenNudap({.osc_khz = 0});
  lpt_->ResetPulse(4);
  EXPECT_EQ(port_.LogText(),
            (Log{"wD 10", "wD 00", "rD", "wD 08", "wD 00", "wD 08", "wD 00", "wD 10"}));
  EXPECT_EQ(Seam::Data(*lpt_), 0x10);
}

// XTAL at rest is high on an inverted pin; a delay still clocks it.
TEST_F(Timing, DelayClocksAnInvertedXtalToo) {
  LptWiring wiring = NudapWithMiso({LPT_STATUS, 0x40, false, LPT_INPUT});
  wiring.xtal.inverted = true;
  const auto lpt = OpenCable(port_, {.kind = MAP_FILE, .osc_khz = 0}, &wiring);
  ASSERT_EQ(Seam::Data(*lpt), 0x18);
  EXPECT_EQ(Seam::Timing(*lpt).zero_pattern[0], 0x18);
  EXPECT_EQ(Seam::Timing(*lpt).zero_pattern[1], 0x10);
  port_.ClearLog();
  port_.data = Seam::Data(*lpt);
  Seam::Delayus(*lpt, 4, false);
  EXPECT_EQ(port_.DataWrites(), Pairs(2, 0x10, 0x18));
}
