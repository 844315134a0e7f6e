// The built-in cables: detection, setup, and the on and off sequences.
#include "adapter/adapters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter/lptport.h"
#include "adapter/timing.h"
#include "base/settings.h"
#include "tests/support/run_error.h"
#include "tests/support/recording_port.h"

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

class Adapters : public testing::Test {
 protected:
  void SetUp() override { ResetAdapterLayer(); }
};

TEST_F(Adapters, DetectByteBlasterTellsTheThreeKindsFromTheirLoopbacks) {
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cable);
    ResetAdapterLayer();
    debug_level = 1;
    recording.status = row.status;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DetectByteBlaster(), row.found);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.trace);
    EXPECT_EQ(byteblaster_ii, row.ii);
    EXPECT_EQ(lpt_data, 0);
  }
}

TEST_F(Adapters, DetectByteBlasterIIWritesAndSettles) {
  recording.status = ByteBlasterII;
  recording.control = 0x0E;
  lpt_cycles_per_ms = 1000;
  ASSERT_TRUE(DetectByteBlaster());
  EXPECT_EQ(LogText(), (Log{"rC", "wC 0C",                        // ALF cleared
                            "wD FF", "rD", "wD FF x100", "rS",    // ACK high with D4 high
                            "wD EF", "rD", "wD EF x100", "rS",    // ACK, ERROR low with D4 low
                            "wC 0B", "wD 00"}));
}

TEST_F(Adapters, DetectStkTellsStk200AndStk300) {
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
    ResetAdapterLayer();
    debug_level = 1;
    lpt_cycles_per_ms = 1000;
    recording.status = row.status;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DetectStk(), row.found);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.trace);
    EXPECT_EQ(lpt_data, 0);
  }
  ResetAdapterLayer();
  lpt_cycles_per_ms = 1000;
  recording.status = Stk200;
  DetectStk();
  EXPECT_EQ(LogText(), (Log{"rC", "wC 00", "wD 0D", "rD", "wD 0D x100", "rS", "wD 0E", "rD",
                            "wD 0E x100", "rS"}));
}

struct KindCase {
  const char* name;
  int kind;
  int osc_khz;
  bool power, hiz, reset_inv;
  uint8_t (*status)(uint8_t, uint8_t);
  const char* adapter;
  uint32_t mosi, sck, reset, xtal, miso;
  bool miso_inverted;
  SignalGroup set, power_group, enable;
  uint8_t idle;
};

static const KindCase kind_cases[] = {
    {"NUDAP", NUDAP, 800, false, false, false, NoCable, "NUDAP", 0x20, 0x40, 0x10, 0x08, 0x40,
     false, {}, {}, {}, 0x10},
    {"NUDAP -ap", NUDAP, 800, true, false, false, NoCable, "NUDAP", 0x20, 0x40, 0x10, 0x08, 0x40,
     false, {}, {0, 0x87, 0, 0}, {}, 0x10},
    {"NUDAP -az", NUDAP, 800, false, true, false, NoCable, "NUDAP", 0x20, 0x40, 0x10, 0x08, 0x40,
     false, {}, {}, {0, 0, 0x20, 0}, 0x10},
    {"NUDAP -ar", NUDAP, 800, false, false, true, NoCable, "NUDAP", 0x20, 0x40, 0x10, 0x08, 0x40,
     false, {}, {}, {}, 0x00},
    {"kind 2", 2, 800, false, false, false, NoCable, "NUDAP", 0x20, 0x40, 0x10, 0x08, 0x40, false,
     {}, {}, {}, 0x10},
    {"ByteBlaster", BYTEBLASTER, 800, false, false, false, ByteBlaster, "ByteBlaster", 0x40, 0x01,
     0x02, 0x08, 0x80, true, {}, {}, {0, 0, 0, 0x02}, 0x02},
    {"ByteBlaster-II", BYTEBLASTER, 800, false, false, false, ByteBlasterII, "ByteBlasterII", 0x40,
     0x01, 0x02, 0x04, 0x80, true, {}, {}, {0, 0xB0, 0x0B, 0x04}, 0x02},
    {"STK", STK, 800, false, false, false, Stk200, "STK", 0x20, 0x10, 0x80, 0, 0x40, false, {}, {},
     {0x4C, 0, 0, 0}, 0x80},
    {"STK -o0", STK, 0, false, false, false, Stk300, "STK", 0x20, 0x10, 0x80, 0x40, 0x40, false,
     {}, {}, {0x0C, 0, 0, 0}, 0x80},
    {"any buffered, STK", ANY_BUFFERED, 800, false, false, false, Stk200, "STK", 0x20, 0x10, 0x80,
     0, 0x40, false, {}, {}, {0x4C, 0, 0, 0}, 0x80},
    {"any buffered, ByteBlaster", ANY_BUFFERED, 800, false, false, false, ByteBlasterMv,
     "ByteBlaster", 0x40, 0x01, 0x02, 0x08, 0x80, true, {}, {}, {0, 0, 0, 0x02}, 0x02},
    {"XILINX", XILINX, 800, false, false, false, NoCable, "XILINX", 0x01, 0x02, 0x04, 0, 0x10,
     false, {0, 0x10, 0, 0}, {}, {0x08, 0, 0, 0}, 0x04},
};

static void OpenCase(const KindCase& c) {
  ResetAdapterLayer();
  osc_khz = c.osc_khz;
  power_from_lpt = c.power;
  outputs_hiz = c.hiz;
  reset_inverted = c.reset_inv;
  recording.status = c.status;
  OpenAdapter(c.kind, 0x278);
}

static void ExpectGroup(const SignalGroup& actual, const SignalGroup& expected) {
  EXPECT_EQ(actual.data_clear, expected.data_clear);
  EXPECT_EQ(actual.data_set, expected.data_set);
  EXPECT_EQ(actual.ctrl_clear, expected.ctrl_clear);
  EXPECT_EQ(actual.ctrl_set, expected.ctrl_set);
}

TEST_F(Adapters, EachKindSetsItsPinsGroupsAndIdleByte) {
  for (const KindCase& c : kind_cases) {
    SCOPED_TRACE(c.name);
    OpenCase(c);
    EXPECT_STREQ(adapter_name, c.adapter);
    EXPECT_EQ(mosi_pin.mask, c.mosi);
    EXPECT_EQ(sck_pin.mask, c.sck);
    EXPECT_EQ(reset_pin.mask, c.reset);
    EXPECT_EQ(xtal_pin.mask, c.xtal);
    EXPECT_EQ(xtal_pin.reg, c.xtal ? LPT_DATA : LPT_UNASSIGNED);
    EXPECT_EQ(xtal_mask, c.xtal);
    EXPECT_EQ(miso_pin.reg, LPT_STATUS);
    EXPECT_EQ(miso_pin.mask, c.miso);
    EXPECT_EQ(miso_pin.inverted, c.miso_inverted);
    for (const SignalPin* out : {&mosi_pin, &sck_pin, &reset_pin}) EXPECT_EQ(out->reg, LPT_DATA);
    EXPECT_FALSE(mosi_pin.inverted);
    EXPECT_FALSE(sck_pin.inverted);
    EXPECT_EQ(reset_pin.inverted, c.reset_inv);
    ExpectGroup(set_group, c.set);
    ExpectGroup(power_group, c.power_group);
    ExpectGroup(enable_group, c.enable);
    EXPECT_EQ(lpt_data, c.idle);
    EXPECT_EQ(setup_writes, c.osc_khz ? 10 : 16);
  }
}

TEST_F(Adapters, ModeTraces) {
  struct Row {
    const char* name;
    int kind;
    uint8_t (*status)(uint8_t, uint8_t);
    const char* trace;
  };
  static const Row rows[] = {
      {"NUDAP", NUDAP, NoCable, "\t% NUDAP mode\n"},
      {"ByteBlaster-II", BYTEBLASTER, ByteBlasterII, "\t% ByteBlaster-II found\n\t% ByteBlaster mode\n"},
      {"STK", STK, Stk200, "\t% Atmel adapter for STK200 found\n\t% STK mode\n"},
      // STK is tried first, and ByteBlaster only when it is not there.
      {"any, STK", ANY_BUFFERED, Stk300, "\t% Atmel adapter for STK300 found\n\t% STK mode\n"},
      {"any, ByteBlaster", ANY_BUFFERED, ByteBlaster,
       "\t% Atmel adapter for STK not found\n\t% ByteBlaster found\n\t% ByteBlaster mode\n"},
      {"XILINX", XILINX, NoCable, "\t% XILINX adapter mode\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetAdapterLayer();
    lpt_cycles_per_ms = 1000;  // leaves the rate trace out
    recording.status = row.status;
    debug_level = 1;
    testing::internal::CaptureStdout();
    OpenAdapter(row.kind, 0x278);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string rate = "\t% LPT speed forced to 1000 cycles per 1mS\n";
    ASSERT_EQ(out.compare(0, rate.size(), rate), 0) << out;
    EXPECT_EQ(out.substr(rate.size()), row.trace);
  }
}

TEST_F(Adapters, ForcedByteBlasterWithoutCableTakesThePlainAssignment) {
  force_ops = true;
  recording.status = NoCable;
  testing::internal::CaptureStdout();
  OpenAdapter(BYTEBLASTER, 0x278);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Altera ByteBlaster not found, but forced by '-!'\n");
  EXPECT_STREQ(adapter_name, "ByteBlaster");
  EXPECT_EQ(xtal_pin.mask, 0x08u);
}

TEST_F(Adapters, RefusedSetups) {
  struct Row {
    const char* name;
    int kind, osc_khz;
    bool force, hiz, direction_bit;
    const char* message;
  };
  static const Row rows[] = {
      {"-ab", BYTEBLASTER, 800, false, false, true, "Altera ByteBlaster not found\n"},
      {"-as", STK, 800, false, false, true, "Atmel STK\\* adapter not found\n"},
      {"-aa", ANY_BUFFERED, 800, false, false, true, "Known buffered adapter not found\n"},
      {"-aa -!", ANY_BUFFERED, 800, true, false, true, "Known buffered adapter not found\n"},
      {"-ax -o0", XILINX, 0, false, false, true, "Can't generate XTAL, XILINX has no XTAL output\n"},
      {"-az", NUDAP, 800, false, true, false,
       "Can't control LPT data direction bit \\(required for -AZ\\)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetAdapterLayer();
    osc_khz = row.osc_khz;
    force_ops = row.force;
    outputs_hiz = row.hiz;
    recording.direction_bit = row.direction_bit;
    recording.status = NoCable;
    EXPECT_RUN_ERROR(OpenAdapter(row.kind, 0x278), 70, testing::MatchesRegex(std::string("^") + row.message + "$"));
  }
}

// Opening a cable that needs no detection touches only the control register:
// the idle byte reaches the data lines when the adapter is switched on.
TEST_F(Adapters, OpeningWritesOnlyTheDirectionTests) {
  struct Row {
    const char* name;
    int kind;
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
    ResetAdapterLayer();
    outputs_hiz = row.hiz;
    OpenAdapter(row.kind, 0x278);
    EXPECT_EQ(LogText(), row.log);
  }
}

// A direction bit that stays high fails the first half of the -az test; the
// second half still runs before the refusal.
TEST_F(Adapters, DirectionTestRunsBothHalvesWhenBitFiveStaysHigh) {
  outputs_hiz = true;
  recording.control_stuck_high = 0x20;
  EXPECT_RUN_ERROR(OpenAdapter(NUDAP, 0x278), 70,
                   testing::StrEq("Can't control LPT data direction bit (required for -AZ)\n"));
  EXPECT_EQ(LogText(), (std::vector<std::string>{"rC", "wC 00", "rC", "rC", "wC 00", "rC", "rC",
                                                 "wC 20", "rC"}));
}

struct OnOffCase {
  const char* name;
  int kind, osc_khz;
  bool power, hiz, reset_inv;
  uint8_t (*status)(uint8_t, uint8_t);
  Log on, off;
  const char* on_text;
  const char* off_text;
};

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

TEST_F(Adapters, OnAndOffSequences) {
  for (const OnOffCase& c : on_off_cases) {
    SCOPED_TRACE(c.name);
    ResetAdapterLayer();
    osc_khz = c.osc_khz;
    power_from_lpt = c.power;
    outputs_hiz = c.hiz;
    reset_inverted = c.reset_inv;
    recording.status = c.status;
    OpenAdapter(c.kind, 0x278);
    ClearLog();
    testing::internal::CaptureStdout();
    AdapterOn();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.on_text);
    EXPECT_EQ(LogText(), c.on);
    // The bit patterns start from the data byte that AdapterOn left.
    EXPECT_EQ(zero_pattern[0], lpt_data);
    ClearLog();
    testing::internal::CaptureStdout();
    AdapterOff();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.off_text);
    EXPECT_EQ(LogText(), c.off);
  }
}

TEST_F(Adapters, PowerWaitsLastThreeHundredMilliseconds) {
  power_from_lpt = true;
  OpenAdapter(NUDAP, 0x278);
  testing::internal::CaptureStdout();
  const uint64_t start = recording.now_ns;
  AdapterOn();
  EXPECT_GE(recording.now_ns - start, 300000000u);
  testing::internal::GetCapturedStdout();
}
