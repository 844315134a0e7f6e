// SCK timing from the oscillator, the prepared bit patterns, counted delays
// with their wait floor, and the serial bit transfer.
#include "adapter/timing.h"

#include <gtest/gtest.h>

#include "adapter/adapters.h"
#include "adapter/lptport.h"
#include "base/settings.h"
#include "tests/support/run_error.h"
#include "tests/support/recording_port.h"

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
  void SetUp() override { ResetAdapterLayer(); }
  // The default wires-only cable: MOSI D5, SCK D6, RESET D4, XTAL D3, MISO
  // ACK; the idle byte is 0x10.
  void OpenNudap() {
    OpenAdapter(NUDAP, 0x278);
    ClearLog();
  }
};

TEST_F(Timing, WorkedValues) {
  struct Row {
    int osc_khz, sck_divider;
    unsigned cycles_per_ms;  // 0: settled to 1000
    int setup, hold, read_hold, command_writes;
  };
  static const Row rows[] = {
      {800, 1, 0, 10, 10, 9, 608},        {40000, 1, 0, 1, 1, 1, 64},
      {1, 1, 0, 8000, 8000, 7999, 511968}, {0, 1, 0, 16, 16, 16, 1024},
      {0, 32, 0, 512, 512, 512, 32768},   {800, 1, 667, 7, 7, 6, 416},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "osc " << row.osc_khz << " kHz, divider "
                                    << row.sck_divider << ", rate " << row.cycles_per_ms);
    ResetAdapterLayer();
    osc_khz = row.osc_khz;
    sck_divider = row.sck_divider;
    lpt_cycles_per_ms = row.cycles_per_ms;
    OpenNudap();
    EXPECT_EQ(setup_writes, row.setup);
    EXPECT_EQ(hold_writes, row.hold);
    EXPECT_EQ(read_hold_writes, row.read_hold);
    EXPECT_EQ(command_writes, row.command_writes);
    recording.logging = false;
    SpiByte(0x5A);
    EXPECT_EQ(recording.data_writes, 8u * (row.setup + row.read_hold) + 1);
    recording.data_writes = 0;
    SpiSend(0x5A);
    EXPECT_EQ(recording.data_writes, 8u * (row.setup + row.hold) + 1);
  }
}

TEST_F(Timing, TracesOfTheRateAndTheSckPhases) {
  debug_level = 2;
  testing::internal::CaptureStdout();
  OpenNudap();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\t% LPT base port 0x278\n\t% assume that LPT data writes not faster then 1uS\n"
            "\t% NUDAP mode\n"
            "\t% osc = 800kHz -> setup=10, hold=10,9\n");
  ResetAdapterLayer();
  debug_level = 2;
  osc_khz = 0;
  sck_divider = 3;
  lpt_cycles_per_ms = 2000;
  testing::internal::CaptureStdout();
  OpenNudap();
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
    ResetAdapterLayer();
    lpt_cycles_per_ms = row.forced;
    port_measured_cycles_per_ms = row.measured;
    testing::internal::CaptureStdout();
    debug_level = 1;
    SettleLptRate(0x278);
    debug_level = 0;
    const std::string settled =
        row.forced
            ? "\t% LPT speed forced to " + std::to_string(row.forced) + " cycles per 1mS\n"
            : "\t% LPT base port 0x278\n\t% assume that LPT data writes not faster then 1uS\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), settled + row.trace);
    OpenNudap();
    EXPECT_EQ(port_cycles_per_ms, row.rate);
    EXPECT_EQ(lpt_cycles_per_ms, row.forced) << "the setting stays as parsed";
    EXPECT_EQ(setup_writes, row.setup);
  }
}

TEST_F(Timing, PatternsWithTheOscillatorOfTheChip) {
  OpenNudap();
  const int bit = setup_writes + hold_writes;
  EXPECT_EQ(Bytes(zero_pattern, zero_pattern + bit), Join(Repeat(10, 0x10), Repeat(10, 0x50)));
  EXPECT_EQ(Bytes(one_pattern, one_pattern + bit), Join(Repeat(10, 0x30), Repeat(10, 0x70)));
  EXPECT_EQ(Bytes(reset_pattern, reset_pattern + bit + 2),
            Join(Join(Repeat(1, 0x10), Repeat(20, 0x00)), Repeat(1, 0x10)));
}

TEST_F(Timing, PatternsToggleAGeneratedXtalAtEveryOddWrite) {
  osc_khz = 0;
  OpenNudap();
  const int bit = setup_writes + hold_writes;
  ASSERT_EQ(bit, 32);
  EXPECT_EQ(Bytes(zero_pattern, zero_pattern + bit), Join(Pairs(8, 0x10, 0x18), Pairs(8, 0x50, 0x58)));
  EXPECT_EQ(Bytes(one_pattern, one_pattern + bit), Join(Pairs(8, 0x30, 0x38), Pairs(8, 0x70, 0x78)));
  EXPECT_EQ(Bytes(reset_pattern, reset_pattern + bit + 2),
            Join(Join(Pairs(1, 0x10, 0x08), Pairs(15, 0x00, 0x08)), Pairs(1, 0x00, 0x18)));
}

TEST_F(Timing, PatternsHoldEveryGroupOn) {
  power_from_lpt = true;  // POWER drives D0, D1, D2, D7 high
  OpenNudap();
  EXPECT_EQ(zero_pattern[0], 0x97);
  EXPECT_EQ(one_pattern[setup_writes], 0xF7);
  EXPECT_EQ(lpt_data, 0x10);  // the groups reach lpt_data only when switched on
}

TEST_F(Timing, DelayPairCounts) {
  struct Row {
    unsigned cycles_per_ms;
    uint32_t us;
    uint64_t pairs;
  };
  static const Row rows[] = {
      {1000, 0, 0},        {1000, 1, 1},         {1000, 100, 50},
      {667, 100, 33},      {1000, 300000, 150000}, {1000, 10000000, 5000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.us << " us at " << row.cycles_per_ms);
    ResetAdapterLayer();
    lpt_cycles_per_ms = row.cycles_per_ms;
    OpenNudap();
    // A port exactly as fast as assumed: the clock adds no pairs.
    recording.ns_per_access = 1000000 / row.cycles_per_ms + 1;
    recording.logging = false;
    recording.data_writes = 0;
    recording.clock_reads = 0;
    Delayus(row.us, true);
    EXPECT_EQ(recording.data_writes, 2 * row.pairs);
    EXPECT_EQ(recording.clock_reads, 2);
  }
}

TEST_F(Timing, DelayLeavesTheDataRegisterAsItWas) {
  OpenNudap();
  recording.data = 0x10;
  Delayus(6, true);
  EXPECT_EQ(LogText(), (Log{"rD", "wD 10 x6"}));
}

TEST_F(Timing, DelayRunsAGeneratedClockUnlessToldNot) {
  osc_khz = 0;
  OpenNudap();
  recording.data = 0x10;
  Delayus(6, false);
  EXPECT_EQ(DataWrites(), Pairs(3, 0x18, 0x10));
  ClearLog();
  Delayus(6, true);
  EXPECT_EQ(DataWrites(), Repeat(6, 0x10));
}

TEST_F(Timing, DelayNeverEndsBeforeItsTimeOnAFastPort) {
  OpenNudap();
  recording.ns_per_access = 100;  // ten writes per microsecond
  recording.logging = false;
  recording.clock_reads = 0;
  const uint64_t start = recording.now_ns;
  Delayus(100, true);
  const uint64_t elapsed = recording.now_ns - start;
  EXPECT_GE(elapsed, 100000u);
  EXPECT_LT(elapsed, 100000u + 2 * 100);  // at most one pair more than needed
  const uint64_t pairs = recording.data_writes / 2;
  EXPECT_EQ(pairs, 500u);
  // The clock is read before and after the 50 counted pairs and once per
  // extra pair, never inside the counted loop.
  EXPECT_EQ(recording.clock_reads, static_cast<int>(1 + (pairs - 50) + 1));
}

TEST_F(Timing, GeneratedClockWithoutXtalIsAnInternalTimingError) {
  OpenNudap();
  xtal_generated = true;
  xtal_mask = 0;
  EXPECT_RUN_ERROR(Delayus(0, false), EXIT_TIMING, testing::MatchesRegex("^XTAL==0 in Delayus\n$"));
}

// The cable answers with MISO at one logical level whatever is sent.
static uint8_t StatusAllHigh(uint8_t, uint8_t) { return 0xFF; }
static uint8_t StatusAllLow(uint8_t, uint8_t) { return 0x00; }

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
    ResetAdapterLayer();
    OpenNudap();
    miso_pin = row.miso;
    recording.status = row.status;
    EXPECT_EQ(SpiByte(0xAC), row.received);
    // MOSI 1, 0, 1, 0, 1, 1, 0, 0: 10 writes with SCK low, 9 with SCK high,
    // then MISO is read; the data lines end at the idle byte.
    const Log one = {"wD 30 x10", "wD 70 x9", "rS"};
    const Log zero = {"wD 10 x10", "wD 50 x9", "rS"};
    Log expected;
    for (const Log* bit : {&one, &zero, &one, &zero, &one, &one, &zero, &zero}) {
      expected.insert(expected.end(), bit->begin(), bit->end());
    }
    expected.push_back("wD 10");
    EXPECT_EQ(LogText(), expected);
  }
}

TEST_F(Timing, SpiSendWritesWholePatternsAndReadsNothing) {
  OpenNudap();
  SpiSend(0x80);
  Log expected = {"wD 30 x10", "wD 70 x10"};
  for (int i = 0; i < 7; ++i) {
    expected.push_back("wD 10 x10");
    expected.push_back("wD 50 x10");
  }
  expected.push_back("wD 10");
  EXPECT_EQ(LogText(), expected);
}

// MISO gives back the complement of MOSI as it is while SCK is high.
static uint8_t InvertingLoopback(uint8_t data, uint8_t) { return (data & 0x20) ? 0x00 : 0x40; }

TEST_F(Timing, SpiTransferReplacesEachByteByTheByteReceivedWithIt) {
  OpenNudap();
  recording.status = InvertingLoopback;
  uint8_t frame[4] = {0xAC, 0x53, 0x00, 0xF0};
  SpiTransfer(4, frame);
  EXPECT_EQ(Bytes(frame, frame + 4), (Bytes{0x53, 0xAC, 0xFF, 0x0F}));
}

TEST_F(Timing, ShortResetPulseIsOneBitTimeBetweenTwoIdleWrites) {
  OpenNudap();
  ResetPulse(0);
  // lpt_data, then the pattern: idle, RESET released for S + H writes, idle.
  EXPECT_EQ(DataWrites(), Join(Join(Repeat(2, 0x10), Repeat(20, 0x00)), Repeat(2, 0x10)));
  EXPECT_EQ(lpt_data, 0x10);
}

TEST_F(Timing, TimedResetPulseRunsTheGeneratedClock) {
  osc_khz = 0;
  OpenNudap();
  ResetPulse(4);
  EXPECT_EQ(LogText(), (Log{"wD 10", "wD 00", "rD", "wD 08", "wD 00", "wD 08", "wD 00",
                            "wD 10"}));
  EXPECT_EQ(lpt_data, 0x10);
}

// XTAL at rest is high on an inverted pin; a delay still clocks it.
TEST_F(Timing, DelayClocksAnInvertedXtalToo) {
  mosi_pin = {LPT_DATA, 0x20, false, LPT_OUTPUT};
  sck_pin = {LPT_DATA, 0x40, false, LPT_OUTPUT};
  reset_pin = {LPT_DATA, 0x10, false, LPT_OUTPUT};
  xtal_pin = {LPT_DATA, 0x08, true, LPT_OUTPUT};
  miso_pin = {LPT_STATUS, 0x40, false, LPT_INPUT};
  osc_khz = 0;
  OpenAdapter(MAP_FILE, 0x278);
  ASSERT_EQ(lpt_data, 0x18);
  EXPECT_EQ(zero_pattern[0], 0x18);
  EXPECT_EQ(zero_pattern[1], 0x10);
  ClearLog();
  recording.data = lpt_data;
  Delayus(4, false);
  EXPECT_EQ(DataWrites(), Pairs(2, 0x10, 0x18));
}
