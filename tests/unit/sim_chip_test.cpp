// The simulated chip, driven by a test SPI master over the wires-only cable.
#include <gtest/gtest.h>

#include <memory>

#include "tests/unit/sim_master.h"

namespace {

SimState Board(const char* chip = "89S52") {
  SimState state;
  EXPECT_TRUE(SimParseChip(chip, &state.chip, &state.signature));
  state.cable = SimFindCable("nudap");
  return state;
}

struct Bench {
  explicit Bench(const SimState& state) : target(state), spi(target) {}
  SimTarget target;
  SpiMaster spi;
};

TEST(SimChip, ProgrammingEnableEchoes0x69InTheFourthByteOnly) {
  Bench bench(Board());
  bench.spi.Reset();
  EXPECT_EQ(bench.spi.Byte(0xAC), 0xFF);
  EXPECT_EQ(bench.spi.Byte(0x53), 0xFF);
  EXPECT_EQ(bench.spi.Byte(0x00), 0xFF);
  EXPECT_EQ(bench.spi.Byte(0x00), 0x69);
  EXPECT_TRUE(bench.target.Chip().ProgrammingMode());
}

TEST(SimChip, CommandsBeforeProgrammingEnableAnswerHigh) {
  Bench bench(Board());
  bench.spi.Reset();
  EXPECT_EQ(bench.spi.Signature(0), 0xFF);
  EXPECT_EQ(bench.spi.Read(0), 0xFF);
}

TEST(SimChip, SignaturesOfEachChip) {
  struct Case {
    const char* chip;
    uint8_t bytes[3];
  };
  const Case cases[] = {
      {"89S51", {0x1E, 0x51, 0x06}},    {"89LS51", {0x1E, 0x61, 0x06}},
      {"89S52", {0x1E, 0x52, 0x06}},    {"89LS52", {0x1E, 0x62, 0x06}},
      {"0x123456", {0x12, 0x34, 0x56}}, {"none", {0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Bench bench(Board(c.chip));
    EXPECT_EQ(bench.spi.Connect(), c.chip != std::string("none")) << c.chip;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(bench.spi.Signature(k), c.bytes[k]) << c.chip << " byte " << k;
  }
}

TEST(SimChip, NoChipReadsAllOnes) {
  Bench bench(Board("none"));
  bench.spi.Reset();
  EXPECT_EQ(bench.spi.Enable(), 0xFF);
  EXPECT_EQ(bench.spi.Read(0x100), 0xFF);
  EXPECT_EQ(bench.spi.LockBits(), 7);
}

TEST(SimChip, ReadAnswersFlashAndWrapsAtTheChipSize) {
  SimState state = Board("89S51");
  state.flash[0x0123] = 0x5A;
  Bench bench(state);
  ASSERT_TRUE(bench.spi.Connect());
  EXPECT_EQ(bench.spi.Read(0x0123), 0x5A);
  EXPECT_EQ(bench.spi.Read(0x1123), 0x5A);  // A12 is not decoded on a 4 KB chip
  EXPECT_EQ(bench.spi.Read(0x0124), 0xFF);
}

TEST(SimChip, WritesOnlyClearBits) {
  SimState state = Board();
  state.flash[0x10] = 0xF0;
  Bench bench(state);
  ASSERT_TRUE(bench.spi.Connect());
  bench.spi.Write(0x10, 0x3C);
  bench.spi.WaitUs(1000);
  bench.spi.Write(0x11, 0x3C);
  bench.spi.WaitUs(1000);
  EXPECT_EQ(bench.spi.Read(0x10), 0x30);
  EXPECT_EQ(bench.spi.Read(0x11), 0x3C);
}

TEST(SimChip, WriteIsBusy64ClocksPlus400usWithBit7Toggling) {
  SimState state = Board();
  state.busy_read = BUSY_TOGGLE;
  state.port_ns = 50;  // fine time steps: a read frame takes about 51 us
  Bench bench(state);
  bench.spi.phase_writes = 16;
  ASSERT_TRUE(bench.spi.Connect());
  bench.spi.Write(0x200, 0x12);
  const uint64_t start = bench.target.ClockNs();
  const uint8_t first = bench.spi.Read(0x200);
  const uint8_t second = bench.spi.Read(0x200);
  EXPECT_EQ(first ^ second, 0x80) << "two reads during a write differ in bit 7 only";
  EXPECT_EQ((first & 0x7F), 0x12);
  while (!bench.spi.Ready(0x200)) ASSERT_LT(bench.target.ClockNs() - start, 2000000u);
  const uint64_t busy_ns = bench.target.ClockNs() - start;
  const uint64_t minimum = 400000 + 64 * 1000000 / 12000;
  EXPECT_GE(busy_ns, minimum);
  EXPECT_LE(busy_ns, minimum + 4 * 52000) << "ready within two polls of the end";
  EXPECT_EQ(bench.spi.Read(0x200), 0x12);
}

TEST(SimChip, WritesDuringABusyWriteAreLost) {
  Bench bench(Board());
  ASSERT_TRUE(bench.spi.Connect());
  bench.spi.phase_writes = 2;  // the second write lands within 400 us of the first
  bench.spi.Write(0x20, 0x00);
  bench.spi.Write(0x21, 0x00);
  bench.spi.phase_writes = 10;
  bench.spi.WaitUs(1000);
  EXPECT_EQ(bench.spi.Read(0x20), 0x00);
  EXPECT_EQ(bench.spi.Read(0x21), 0xFF);
}

// What each kind of chip answers while a write of 0x12 over 0xFF is busy,
// read by read, and after it.
TEST(SimChip, ReadsDuringAWriteAnswerAsTheBusyReadKeySays) {
  struct Case {
    SimBusyRead busy_read;
    uint8_t busy[4];
  };
  const Case cases[] = {
      {BUSY_COMPLEMENT, {0x92, 0x92, 0x92, 0x92}},
      {BUSY_TOGGLE, {0x92, 0x12, 0x92, 0x12}},
      {BUSY_STALE, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SimState state = Board();
    state.busy_read = c.busy_read;
    state.port_ns = 50;  // fine time steps: five reads fit in the write cycle
    Bench bench(state);
    bench.spi.phase_writes = 16;
    ASSERT_TRUE(bench.spi.Connect());
    bench.spi.Write(0x200, 0x12);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(bench.spi.Read(0x200), c.busy[i]) << "model " << int(c.busy_read) << ", read " << i;
    }
    EXPECT_EQ(bench.spi.Read(0x201), c.busy_read == BUSY_STALE ? 0xFF : 0x7F)
        << "another byte read during the write, model " << int(c.busy_read);
    bench.spi.WaitUs(500);
    EXPECT_EQ(bench.spi.Read(0x200), 0x12) << "model " << int(c.busy_read);
    EXPECT_EQ(bench.spi.Read(0x200), 0x12) << "model " << int(c.busy_read);
  }
}

TEST(SimChip, BusyForeverNeverSettles) {
  for (SimBusyRead busy_read : {BUSY_COMPLEMENT, BUSY_TOGGLE, BUSY_STALE}) {
    SimState state = Board();
    state.busy_forever = true;
    state.busy_read = busy_read;
    Bench bench(state);
    ASSERT_TRUE(bench.spi.Connect());
    bench.spi.Write(0x30, 0x00);
    bench.spi.WaitUs(100000);
    EXPECT_NE(bench.spi.Read(0x30), 0x00) << "model " << int(busy_read);
    bench.spi.Write(0x31, 0x00);
    bench.spi.WaitUs(100000);
    EXPECT_EQ(bench.target.Chip().Flash()[0x31], 0xFF) << "a second write is ignored";
  }
}

TEST(SimChip, BadCellCannotBeProgrammed) {
  SimState state = Board();
  state.bad_cells = {0x0040};
  Bench bench(state);
  ASSERT_TRUE(bench.spi.Connect());
  bench.spi.Write(0x40, 0x00);
  bench.spi.WaitUs(1000);
  bench.spi.Write(0x41, 0x00);
  bench.spi.WaitUs(1000);
  EXPECT_EQ(bench.spi.Read(0x40), 0xFF);
  EXPECT_EQ(bench.spi.Read(0x41), 0x00);
}

TEST(SimChip, EraseIsBusy500msIgnoringCommandsThenAllOnes) {
  SimState state = Board();
  state.flash[0] = 0x00;
  state.flash[0x1FFF] = 0x12;
  state.lock = 1;
  Bench bench(state);
  ASSERT_TRUE(bench.spi.Connect());
  bench.spi.Erase();
  const uint64_t start = bench.target.ClockNs();
  // During the erase every read answers 00H and writes are ignored.
  EXPECT_EQ(bench.spi.Signature(0), 0x00);
  bench.spi.Write(0x100, 0x00);
  EXPECT_EQ(bench.spi.Read(0x1FFF), 0x00);
  EXPECT_EQ(bench.spi.LockBits(), 0);
  bench.spi.WaitUs(490000);
  ASSERT_LT(bench.target.ClockNs() - start, 500000000u);
  EXPECT_EQ(bench.spi.Signature(0), 0x00);
  EXPECT_EQ(bench.spi.Read(0x100), 0x00);
  bench.spi.WaitUs(10000);
  EXPECT_EQ(bench.spi.Signature(0), 0x1E);
  EXPECT_EQ(bench.spi.LockBits(), 0);
  for (unsigned address : {0x0000u, 0x0100u, 0x1FFFu}) EXPECT_EQ(bench.spi.Read(address), 0xFF);
}

TEST(SimChip, LockBitsOnlyInOrderAndTheirEffects) {
  SimState state = Board();
  state.flash[0x10] = 0xA5;
  Bench bench(state);
  SpiMaster& spi = bench.spi;
  ASSERT_TRUE(spi.Connect());
  spi.LockBit(2);
  EXPECT_EQ(spi.LockBits(), 0) << "lock bit 2 before lock bit 1";
  spi.LockBit(1);
  EXPECT_EQ(spi.LockBits(), 1);
  spi.LockBit(3);
  EXPECT_EQ(spi.LockBits(), 1) << "lock bit 3 before lock bit 2";

  // Level 1: programming disabled, reading still works.
  spi.Write(0x11, 0x00);
  spi.WaitUs(1000);
  EXPECT_EQ(spi.Read(0x11), 0xFF);
  EXPECT_EQ(spi.Read(0x10), 0xA5);
  EXPECT_EQ(spi.Signature(1), 0x52);

  // Levels 2 and 3: reading disabled, the signature hidden.
  for (int level : {2, 3}) {
    spi.LockBit(level);
    EXPECT_EQ(spi.LockBits(), (1 << level) - 1);
    EXPECT_EQ(spi.Read(0x10), 0x00) << "level " << level;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(spi.Signature(k), k) << "level " << level;
  }

  spi.Erase();
  spi.WaitUs(500000);
  EXPECT_EQ(spi.LockBits(), 0);
  EXPECT_EQ(spi.Read(0x10), 0xFF);
  EXPECT_EQ(spi.Signature(1), 0x52);
}

TEST(SimChip, LockStuckKeepsTheChipOpen) {
  SimState state = Board();
  state.lock_stuck = true;
  Bench bench(state);
  ASSERT_TRUE(bench.spi.Connect());
  bench.spi.LockBit(1);
  EXPECT_EQ(bench.spi.LockBits(), 0);
}

TEST(SimChip, ResetLeavesProgrammingMode) {
  Bench bench(Board());
  ASSERT_TRUE(bench.spi.Connect());
  bench.spi.Reset();
  EXPECT_EQ(bench.spi.Signature(0), 0xFF);
  EXPECT_EQ(bench.spi.Enable(), 0x69);
  EXPECT_EQ(bench.spi.Signature(0), 0x1E);
}

TEST(SimChip, PageModeWritesAndReads256Bytes) {
  Bench bench(Board());
  SpiMaster& spi = bench.spi;
  ASSERT_TRUE(spi.Connect());
  spi.Byte(0x50);
  spi.Byte(0x03);
  for (int i = 0; i < 256; ++i) {
    spi.Byte(static_cast<uint8_t>(i));
    spi.WaitUs(500);
  }
  EXPECT_EQ(spi.Signature(2), 0x06) << "the frame after a page is counted from its start";
  spi.Byte(0x30);
  spi.Byte(0x03);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(spi.Byte(0), i) << "byte " << i;
  EXPECT_EQ(spi.Read(0x03FF), 0xFF);
  EXPECT_EQ(spi.Read(0x0381), 0x81);
}

TEST(SimChip, PageReadAnswersAsByteReadsAlsoOnALockedChip) {
  for (int lock : {0, 1, 2, 3}) {
    SimState state = Board();
    state.lock = lock;
    for (unsigned i = 0; i < 8192; ++i) state.flash[i] = static_cast<uint8_t>(i * 7 + i / 256);
    Bench bench(state);
    SpiMaster& spi = bench.spi;
    ASSERT_TRUE(spi.Connect());
    for (unsigned page : {0u, 0x1Fu}) {
      spi.Byte(0x30);
      spi.Byte(static_cast<uint8_t>(page));
      uint8_t bytes[256];
      for (uint8_t& byte : bytes) byte = spi.Byte(0);
      for (unsigned i = 0; i < 256; ++i) {
        ASSERT_EQ(bytes[i], spi.Read(page * 256 + i)) << "lock " << lock << ", byte " << i;
      }
      EXPECT_EQ(bytes[1], lock >= 2 ? 0x00 : state.flash[page * 256 + 1]) << "lock " << lock;
    }
  }
}

// A page byte that arrives while the one before is being written is lost.
TEST(SimChip, PageWriteDropsBytesThatArriveDuringAWrite) {
  Bench bench(Board());
  SpiMaster& spi = bench.spi;
  ASSERT_TRUE(spi.Connect());
  spi.phase_writes = 2;  // a byte takes 33 us, a write 64 clocks at 12 MHz + 400 us
  spi.Byte(0x50);
  spi.Byte(0x01);
  for (int i = 0; i < 256; ++i) {
    spi.Byte(0x00);
    if (i < 128) spi.WaitUs(401);  // with the next byte's first bits, a whole write
  }
  spi.WaitUs(1000);
  for (unsigned i = 0; i <= 128; ++i) ASSERT_EQ(spi.Read(0x100 + i), 0x00) << "byte " << i;
  EXPECT_EQ(spi.Read(0x100 + 129), 0xFF) << "came 33 us after the one before";
  int landed = 0;
  for (unsigned i = 129; i < 256; ++i) landed += spi.Read(0x100 + i) == 0x00;
  EXPECT_LT(landed, 16) << "only about one in every 13 bytes finds the chip ready";
}

// The chip samples SCK with its own clock: too short a phase, or SCK high too
// soon after RST, is an edge the chip does not see.
TEST(SimChip, SckTimingBelowTheChipsLimitsCorruptsTheFrame) {
  struct Case {
    const char* name;
    unsigned crystal_khz;
    int phase_writes;
    int settle_writes;
    bool works;
  };
  // At 1 us per write, a 4 MHz chip counts 4 clocks per write.
  const Case cases[] = {
      {"phases of 8 clocks", 4000, 2, 16, true},
      {"phases of 4 clocks", 4000, 1, 16, false},
      {"SCK high 12 clocks after RST", 4000, 2, 1, false},
      {"SCK high 64 clocks after RST", 4000, 2, 14, true},
      {"12 MHz, 12 clocks per phase", 12000, 1, 6, true},
  };
  for (const Case& c : cases) {
    SimState state = Board();
    state.crystal_khz = c.crystal_khz;
    Bench bench(state);
    bench.spi.phase_writes = c.phase_writes;
    bench.spi.Reset(c.settle_writes);
    const bool echoed = bench.spi.Enable() == 0x69;
    const bool signature = bench.spi.Signature(0) == 0x1E;
    EXPECT_EQ(echoed && signature, c.works) << c.name;
    if (!c.works) {
      EXPECT_FALSE(bench.target.Chip().ProgrammingMode()) << c.name;
    }
  }
}

TEST(SimChip, WithoutCrystalTheChipRunsOnlyWhileXtalToggles) {
  SimState state = Board();
  state.crystal_khz = 0;
  {
    Bench bench(state);
    EXPECT_FALSE(bench.spi.Connect()) << "no clock on XTAL1";
  }
  Bench bench(state);
  bench.spi.clock_xtal = true;
  bench.spi.phase_writes = 16;  // 8 XTAL1 periods per phase
  EXPECT_TRUE(bench.spi.Connect());
  EXPECT_EQ(bench.spi.Signature(1), 0x52);
  bench.spi.phase_writes = 14;  // 7 periods: too short
  EXPECT_NE(bench.spi.Signature(1), 0x52);
}

TEST(SimChip, XtalClockedWriteSettlesOnlyWithClocks) {
  SimState state = Board();
  state.busy_read = BUSY_TOGGLE;
  state.crystal_khz = 0;
  state.port_ns = 50;  // a read frame (512 clocks) takes well under 400 us
  Bench bench(state);
  SpiMaster& spi = bench.spi;
  spi.clock_xtal = true;
  spi.phase_writes = 16;
  ASSERT_TRUE(spi.Connect());
  spi.Write(0x50, 0x00);
  spi.clock_xtal = false;
  spi.WaitUs(2000);  // time passes, but the chip counts no clocks
  spi.clock_xtal = true;
  const uint8_t first = spi.Read(0x50);
  const uint8_t second = spi.Read(0x50);
  EXPECT_EQ(first ^ second, 0x80) << "still busy: its 64 clocks had not come";
  spi.WaitUs(1000);
  EXPECT_TRUE(spi.Ready(0x50));
  EXPECT_EQ(spi.Read(0x50), 0x00);
}

}  // namespace
