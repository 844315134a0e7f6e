// The built-in cables: detection, setup, and the on and off sequences.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/simcable.h"
#include "tests/support/lpt_seam.h"
#include "tests/support/recording_port.h"
#include "tests/support/run_error.h"
#include "tests/support/trace_level.h"
#include "transport/lpt/lptport.h"
#include "transport/lpt/lpttransport.h"

using Seam = LptTransportSeam;

using Log = std::vector<std::string>;

// Status registers as the cables answer them, from the data lines. Pins that
// nothing drives float high (BUSY's register bit then reads 0).
static uint8_t NoCable(uint8_t, uint8_t) { return 0x7F; }
static uint8_t ByteBlaster(uint8_t d, uint8_t) {  // ACK follows D7, PE follows D5, ERROR low
  return 0x17 | ((d & 0x80) ? 0x40 : 0) | ((d & 0x20) ? 0x20 : 0);
}
static uint8_t ByteBlasterMv(uint8_t d, uint8_t c) { return ByteBlaster(d, c) | 0x08; }
static uint8_t ByteBlasterII(uint8_t d, uint8_t) {  // ACK and ERROR follow D4
  return 0x37 | ((d & 0x10) ? 0x48 : 0);
}
static uint8_t Stk200(uint8_t d, uint8_t) {  // PE follows D0
  return 0x5F | ((d & 0x01) ? 0x20 : 0);
}
static uint8_t Stk300(uint8_t d, uint8_t) {  // BUSY follows D1
  return 0x7F | ((d & 0x02) ? 0 : 0x80);
}
static uint8_t Stk200And300(uint8_t d, uint8_t) {  // both loopbacks
  return 0x5F | ((d & 0x01) ? 0x20 : 0) | ((d & 0x02) ? 0 : 0x80);
}
static uint8_t PeAgainstD0(uint8_t d, uint8_t) {  // PE is the complement of D0
  return 0x5F | ((d & 0x01) ? 0 : 0x20);
}

// A cable on a fresh recording port whose status register the cable answers,
// with no cable set up yet.
struct Bench {
  explicit Bench(uint8_t (*status)(uint8_t, uint8_t), const LptSettings& settings = {})
      : lpt(Seam::Bare(port, port.base, settings)) {
    port.status = status;
  }
  RecordingPort port;
  std::unique_ptr<LptTransport> lpt;
};

TEST(Adapters, DetectByteBlasterTellsTheThreeKindsFromTheirLoopbacks) {
  struct Row {
    const char* cable;
    uint8_t (*status)(uint8_t, uint8_t);
    bool found, ii;
    const char* trace;
  };
  static const Row rows[] = {
      {"none", NoCable, false, false, "\t% ByteBlaster not found\n"},
      {"plain", ByteBlaster, true, false, "\t% ByteBlaster found\n"},
      {"MV", ByteBlasterMv, true, false, "\t% ByteBlasterMV found\n"},
      {"II", ByteBlasterII, true, true, "\t% ByteBlaster-II found\n"},
      {"STK200", Stk200, false, false, "\t% ByteBlaster not found\n"},
  };
  const TraceLevelScope trace(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cable);
    Bench bench(row.status);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Seam::DetectByteBlaster(*bench.lpt), row.found);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.trace);
    EXPECT_EQ(Seam::ByteBlasterII(*bench.lpt), row.ii);
    EXPECT_EQ(Seam::Data(*bench.lpt), 0);
  }
}

TEST(Adapters, DetectByteBlasterIIWritesAndSettles) {
  Bench bench(ByteBlasterII);
  bench.port.control = 0x0E;
  ASSERT_TRUE(Seam::DetectByteBlaster(*bench.lpt));
  EXPECT_EQ(bench.port.LogText(),
            (Log{"rC", "wC 0C",                      // ALF cleared
                 "wD FF", "rD", "wD FF x100", "rS",  // ACK high with D4 high
                 "wD EF", "rD", "wD EF x100", "rS",  // ACK, ERROR low with D4 low
                 "wC 0B", "wD 00"}));
}

TEST(Adapters, DetectStkTellsStk200AndStk300) {
  struct Row {
    const char* cable;
    uint8_t (*status)(uint8_t, uint8_t);
    bool found;
    const char* trace;
  };
  static const Row rows[] = {
      {"none", NoCable, false, "\t% Atmel adapter for STK not found\n"},
      {"STK200", Stk200, true, "\t% Atmel adapter for STK200 found\n"},
      {"STK300", Stk300, true, "\t% Atmel adapter for STK300 found\n"},
      {"both", Stk200And300, true, "\t% Atmel adapter for STK*00 found\n"},
      // Both PE tests fail: the cable is not recognised (and nothing breaks).
      {"PE against D0", PeAgainstD0, false, "\t% Atmel adapter for STK not found\n"},
      {"ByteBlaster", ByteBlaster, false, "\t% Atmel adapter for STK not found\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cable);
    Bench bench(row.status);
    const TraceLevelScope trace(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Seam::DetectStk(*bench.lpt), row.found);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.trace);
    EXPECT_EQ(Seam::Data(*bench.lpt), 0);
  }
  Bench bench(Stk200);
  Seam::DetectStk(*bench.lpt);
  EXPECT_EQ(bench.port.LogText(), (Log{"rC", "wC 00", "wD 0D", "rD", "wD 0D x100", "rS", "wD 0E",
                                       "rD", "wD 0E x100", "rS"}));
}

// Each case names the simulated cable of its kind: the pins that the
// transport drives and reads are that cable's, not typed again here.
struct KindCase {
  const char* name;
  AdapterKind kind;
  int osc_khz;
  bool power, hiz, reset_inv;
  uint8_t (*status)(uint8_t, uint8_t);
  const char* adapter;
  const char* cable;  // the simulated cable of the kind
  bool xtal;          // XTAL is driven
  bool miso_inverted;
  SignalGroup set, power_group, enable;
  uint8_t idle;
};

// clang-format off
static const KindCase kind_cases[] = {
    {"NUDAP", NUDAP, 800, false, false, false, NoCable, "NUDAP", "nudap", true, false, {}, {}, {},
     0x10},
    {"NUDAP -ap", NUDAP, 800, true, false, false, NoCable, "NUDAP", "nudap", true, false, {},
     {0, 0x87, 0, 0}, {}, 0x10},
    {"NUDAP -az", NUDAP, 800, false, true, false, NoCable, "NUDAP", "nudap", true, false, {}, {},
     {0, 0, 0x20, 0}, 0x10},
    {"NUDAP -ar", NUDAP, 800, false, false, true, NoCable, "NUDAP", "nudap", true, false, {}, {},
     {}, 0x00},
    // No switch gives the value 2: it stands for the wires-only cable.
    {"kind 2", static_cast<AdapterKind>(2), 800, false, false, false, NoCable, "NUDAP", "nudap",
     true, false, {}, {}, {}, 0x10},
    {"ByteBlaster", BYTEBLASTER, 800, false, false, false, ByteBlaster, "ByteBlaster",
     "byteblaster", true, true, {}, {}, {0, 0, 0, 0x02}, 0x02},
    {"ByteBlaster-II", BYTEBLASTER, 800, false, false, false, ByteBlasterII, "ByteBlasterII",
     "byteblaster-ii", true, true, {}, {}, {0, 0xB0, 0x0B, 0x04}, 0x02},
    {"STK", STK, 800, false, false, false, Stk200, "STK", "stk200", false, false, {}, {},
     {0x4C, 0, 0, 0}, 0x80},
    {"STK -o0", STK, 0, false, false, false, Stk300, "STK", "stk300", true, false, {}, {},
     {0x0C, 0, 0, 0}, 0x80},
    {"any buffered, STK", ANY_BUFFERED, 800, false, false, false, Stk200, "STK", "stk200", false,
     false, {}, {}, {0x4C, 0, 0, 0}, 0x80},
    {"any buffered, ByteBlaster", ANY_BUFFERED, 800, false, false, false, ByteBlasterMv,
     "ByteBlaster", "byteblaster-mv", true, true, {}, {}, {0, 0, 0, 0x02}, 0x02},
    {"XILINX", XILINX, 800, false, false, false, NoCable, "XILINX", "xilinx", false, false,
     {0, 0x10, 0, 0}, {}, {0x08, 0, 0, 0}, 0x04},
};
// clang-format on

// The simulated cable of the name.
static const SimCable& SimCableNamed(const std::string& name) {
  for (const SimCable& cable : sim_cables) {
    if (cable.name == name) return cable;
  }
  ADD_FAILURE() << "no simulated cable " << name;
  return sim_cables[SIM_CABLES - 1];
}

// The data-register mask of a data line of a simulated cable.
static uint32_t DataMask(int8_t bit) { return bit == NO_LINE ? 0 : 1u << bit; }

static LptSettings SettingsOf(const KindCase& c) {
  return {.kind = c.kind,
          .outputs_hiz = c.hiz,
          .reset_inverted = c.reset_inv,
          .power_from_lpt = c.power,
          .osc_khz = c.osc_khz};
}

static void ExpectGroup(const SignalGroup& actual, const SignalGroup& expected) {
  EXPECT_EQ(actual.data_clear, expected.data_clear);
  EXPECT_EQ(actual.data_set, expected.data_set);
  EXPECT_EQ(actual.ctrl_clear, expected.ctrl_clear);
  EXPECT_EQ(actual.ctrl_set, expected.ctrl_set);
}

TEST(Adapters, EachKindSetsItsPinsGroupsAndIdleByte) {
  for (const KindCase& c : kind_cases) {
    SCOPED_TRACE(c.name);
    RecordingPort port;
    port.status = c.status;
    const auto lpt = OpenCable(port, SettingsOf(c));
    const LptWiring& w = Seam::Wiring(*lpt);
    const SimCable& cable = SimCableNamed(c.cable);
    const uint32_t xtal = c.xtal ? DataMask(cable.xtal1) : 0;
    ASSERT_TRUE(!c.xtal || xtal != 0) << "the simulated cable has no XTAL line";
    EXPECT_EQ(w.name, c.adapter);
    EXPECT_EQ(w.mosi.mask, DataMask(cable.mosi)) << "MOSI is not on the cable's line";
    EXPECT_EQ(w.sck.mask, DataMask(cable.sck)) << "SCK is not on the cable's line";
    EXPECT_EQ(w.reset.mask, DataMask(cable.rst)) << "RST is not on the cable's line";
    EXPECT_EQ(w.xtal.mask, xtal) << "XTAL is not on the cable's line";
    EXPECT_EQ(w.xtal.reg, c.xtal ? LPT_DATA : LPT_UNASSIGNED);
    EXPECT_EQ(Seam::Timing(*lpt).xtal_mask, xtal);
    EXPECT_EQ(w.miso.reg, LPT_STATUS);
    EXPECT_EQ(w.miso.mask, cable.miso_pin) << "MISO is not read from the cable's status pin";
    EXPECT_EQ(w.miso.inverted, c.miso_inverted);
    for (const SignalPin* out : {&w.mosi, &w.sck, &w.reset}) EXPECT_EQ(out->reg, LPT_DATA);
    EXPECT_FALSE(w.mosi.inverted);
    EXPECT_FALSE(w.sck.inverted);
    EXPECT_EQ(w.reset.inverted, c.reset_inv);
    ExpectGroup(w.set, c.set);
    ExpectGroup(w.power, c.power_group);
    ExpectGroup(w.enable, c.enable);
    EXPECT_EQ(Seam::Data(*lpt), c.idle);
    EXPECT_EQ(Seam::Timing(*lpt).setup_writes, c.osc_khz ? 10 : 16);
  }
}

TEST(Adapters, ModeTraces) {
  struct Row {
    const char* name;
    AdapterKind kind;
    uint8_t (*status)(uint8_t, uint8_t);
    const char* trace;
  };
  static const Row rows[] = {
      {"NUDAP", NUDAP, NoCable, "\t% NUDAP mode\n"},
      {"ByteBlaster-II", BYTEBLASTER, ByteBlasterII,
       "\t% ByteBlaster-II found\n\t% ByteBlaster mode\n"},
      {"STK", STK, Stk200, "\t% Atmel adapter for STK200 found\n\t% STK mode\n"},
      // STK is tried first, and ByteBlaster only when it is not there.
      {"any, STK", ANY_BUFFERED, Stk300, "\t% Atmel adapter for STK300 found\n\t% STK mode\n"},
      {"any, ByteBlaster", ANY_BUFFERED, ByteBlaster,
       "\t% Atmel adapter for STK not found\n\t% ByteBlaster found\n\t% ByteBlaster mode\n"},
      {"XILINX", XILINX, NoCable, "\t% XILINX adapter mode\n"},
  };
  const TraceLevelScope trace(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingPort port;
    port.status = row.status;
    testing::internal::CaptureStdout();
    OpenCable(port, {.kind = row.kind, .forced_cycles_per_ms = 1000});
    std::string out = testing::internal::GetCapturedStdout();
    const std::string rate = "\t% LPT speed forced to 1000 cycles per 1mS\n";
    ASSERT_EQ(out.compare(0, rate.size(), rate), 0) << out;
    EXPECT_EQ(out.substr(rate.size()), row.trace);
  }
}

TEST(Adapters, ForcedByteBlasterWithoutCableTakesThePlainAssignment) {
  RecordingPort port;
  port.status = NoCable;
  testing::internal::CaptureStdout();
  const auto lpt = OpenCable(port, {.kind = BYTEBLASTER, .force = true});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Altera ByteBlaster not found, but forced by '-!'\n");
  EXPECT_EQ(Seam::Wiring(*lpt).name, "ByteBlaster");
  EXPECT_EQ(Seam::Wiring(*lpt).xtal.mask, 0x08u);
}

TEST(Adapters, RefusedSetups) {
  struct Row {
    const char* name;
    AdapterKind kind;
    int osc_khz;
    bool force, hiz, direction_bit;
    const char* message;
  };
  static const Row rows[] = {
      {"-ab", BYTEBLASTER, 800, false, false, true, "Altera ByteBlaster not found\n"},
      {"-as", STK, 800, false, false, true, "Atmel STK\\* adapter not found\n"},
      {"-aa", ANY_BUFFERED, 800, false, false, true, "Known buffered adapter not found\n"},
      {"-aa -!", ANY_BUFFERED, 800, true, false, true, "Known buffered adapter not found\n"},
      {"-ax -o0", XILINX, 0, false, false, true,
       "Can't generate XTAL, XILINX has no XTAL output\n"},
      {"-az", NUDAP, 800, false, true, false,
       "Can't control LPT data direction bit \\(required for -AZ\\)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingPort port;
    port.direction_bit = row.direction_bit;
    port.status = NoCable;
    const LptSettings settings = {
        .kind = row.kind, .outputs_hiz = row.hiz, .force = row.force, .osc_khz = row.osc_khz};
    EXPECT_RUN_ERROR(OpenCable(port, settings), 70,
                     testing::MatchesRegex(std::string("^") + row.message + "$"));
  }
}

// Opening a cable that needs no detection touches only the control register:
// the idle byte reaches the data lines when the adapter is switched on.
TEST(Adapters, OpeningWritesOnlyTheDirectionTests) {
  struct Row {
    const char* name;
    AdapterKind kind;
    bool hiz;
    Log log;
  };
  const Row rows[] = {
      {"NUDAP", NUDAP, false, {"rC", "wC 00", "rC"}},
      {"NUDAP -az", NUDAP, true, {"rC", "wC 00", "rC", "rC", "wC 00", "rC", "rC", "wC 20", "rC"}},
      {"XILINX", XILINX, false, {"rC", "wC 00", "rC"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingPort port;
    OpenCable(port, {.kind = row.kind, .outputs_hiz = row.hiz});
    EXPECT_EQ(port.LogText(), row.log);
  }
}

// A direction bit that stays high fails the first half of the -az test; the
// second half still runs before the refusal.
TEST(Adapters, DirectionTestRunsBothHalvesWhenBitFiveStaysHigh) {
  RecordingPort port;
  port.control_stuck_high = 0x20;
  EXPECT_RUN_ERROR(OpenCable(port, {.kind = NUDAP, .outputs_hiz = true}), 70,
                   testing::StrEq("Can't control LPT data direction bit (required for -AZ)\n"));
  EXPECT_EQ(port.LogText(), (Log{"rC", "wC 00", "rC", "rC", "wC 00", "rC", "rC", "wC 20", "rC"}));
}

struct OnOffCase {
  const char* name;
  AdapterKind kind;
  int osc_khz;
  bool power, hiz, reset_inv;
  uint8_t (*status)(uint8_t, uint8_t);
  Log on, off;
  const char* on_text;
  const char* off_text;
};

// clang-format off
static const OnOffCase on_off_cases[] = {
    {"NUDAP", NUDAP, 800, false, false, false, NoCable,
     {"rC", "wC 00", "rC", "rC", "wD 10", "wC 00", "rC", "wD 10", "wC 00"},
     {"wD 00"}, "", "Reset pin released\n"},
    {"NUDAP -ar", NUDAP, 800, false, false, true, NoCable,
     {"rC", "wC 00", "rC", "rC", "wD 00", "wC 00", "rC", "wD 00", "wC 00"},
     {"wD 10"}, "", "Reset pin released\n"},
    {"NUDAP -ap", NUDAP, 800, true, false, false, NoCable,
     {"rC", "wC 00", "rC", "rC", "wD 10", "wC 00", "rC", "wD 97", "wC 00", "rD", "wD 97 x300000",
      "rC", "wD 97", "wC 00"},
     {"wD 87", "rC", "wD 00", "wC 00", "rD", "wD 00 x300000"}, "Power ON\n",
     "Reset pin released\nPower OFF\n"},
    {"NUDAP -az", NUDAP, 800, false, true, false, NoCable,
     {"rC", "wC 00", "rC", "rC", "wD 10", "wC 00", "rC", "wD 10", "wC 00"},
     {"wD 00", "rC", "wD 00", "wC 20"}, "", "Reset pin released\nAdapter disabled\n"},
    {"ByteBlaster", BYTEBLASTER, 800, false, false, false, ByteBlaster,
     {"rC", "wC 00", "rC", "rC", "wD 02", "wC 00", "rC", "wD 02", "wC 02"},
     {"wD 00", "rC", "wD 00", "wC 00"}, "", "Reset pin released\nAdapter disabled\n"},
    {"ByteBlaster-II", BYTEBLASTER, 800, false, false, false, ByteBlasterII,
     {"rC", "wC 0B", "rC", "rC", "wD 02", "wC 0B", "rC", "wD B2", "wC 04"},
     {"wD B0", "rC", "wD 00", "wC 0B"}, "", "Reset pin released\nAdapter disabled\n"},
    {"STK", STK, 800, false, false, false, Stk200,
     {"rC", "wC 00", "rC", "rC", "wD 80", "wC 00", "rC", "wD 80", "wC 00"},
     {"wD 00", "rC", "wD 4C", "wC 00"}, "", "Reset pin released\nAdapter disabled\n"},
    {"STK -o0", STK, 0, false, false, false, Stk200,
     {"rC", "wC 00", "rC", "rC", "wD 80", "wC 00", "rC", "wD 80", "wC 00"},
     {"wD 00", "rC", "wD 0C", "wC 00"}, "", "Reset pin released\nAdapter disabled\n"},
    {"XILINX", XILINX, 800, false, false, false, NoCable,
     {"rC", "wC 00", "rC", "rC", "wD 14", "wC 00", "rC", "wD 14", "wC 00"},
     {"wD 10", "rC", "wD 18", "wC 00"}, "", "Reset pin released\nAdapter disabled\n"},
};
// clang-format on

TEST(Adapters, OnAndOffSequences) {
  for (const OnOffCase& c : on_off_cases) {
    SCOPED_TRACE(c.name);
    RecordingPort port;
    port.status = c.status;
    const auto lpt = OpenCable(port, {.kind = c.kind,
                                      .outputs_hiz = c.hiz,
                                      .reset_inverted = c.reset_inv,
                                      .power_from_lpt = c.power,
                                      .osc_khz = c.osc_khz});
    port.ClearLog();
    testing::internal::CaptureStdout();
    lpt->On();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.on_text);
    EXPECT_EQ(port.LogText(), c.on);
    // The bit patterns start from the data byte that On left.
    EXPECT_EQ(Seam::Timing(*lpt).zero_pattern[0], Seam::Data(*lpt));
    port.ClearLog();
    testing::internal::CaptureStdout();
    lpt->Off();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.off_text);
    EXPECT_EQ(port.LogText(), c.off);
  }
}

TEST(Adapters, PowerWaitsLastThreeHundredMilliseconds) {
  RecordingPort port;
  const auto lpt = OpenCable(port, {.kind = NUDAP, .power_from_lpt = true});
  testing::internal::CaptureStdout();
  const uint64_t start = port.now_ns;
  lpt->On();
  EXPECT_GE(port.now_ns - start, 300000000u);
  testing::internal::GetCapturedStdout();
}
