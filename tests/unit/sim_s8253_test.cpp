// The simulated 89S8253, 89S2051 and 89S4051, driven by the test SPI master
// over the wires-only cable with the timing that suits SPI mode 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/sim_master.h"

namespace {

SimState Board(const char* chip = "89S8253") {
  SimState state;
  EXPECT_TRUE(SimParseChip(chip, &state.chip, &state.signature)) << chip;
  state.cable = SimFindCable("nudap");
  return state;
}

// The master with MOSI held past the falling edge, and the commands of the
// later chips.
struct Bench {
  explicit Bench(const SimState& state) : target(state), spi(target) { spi.hold_mosi = true; }
  SimTarget target;
  SpiMaster spi;

  const SimChip& Chip() const { return target.Chip(); }
  // Reset and programming enable: true when the chip took programming mode.
  bool Connect() {
    spi.Connect();
    return Chip().ProgrammingMode();
  }
  uint8_t Signature(uint8_t address) { return spi.Frame(0x28, 0x00, address, 0x00); }
  uint8_t ReadEeprom(unsigned a) { return spi.Frame(0xA0, a >> 8, a & 0xFF, 0x00); }
  void WriteEeprom(unsigned a, uint8_t v) { spi.Frame(0xC0, a >> 8, a & 0xFF, v); }
  uint8_t ReadUserRow(unsigned a) { return spi.Frame(0x22, 0x00, a, 0x00); }
  void WriteUserRow(unsigned a, uint8_t v) { spi.Frame(0x42, 0x00, a, v); }
  uint8_t Fuses() { return spi.Frame(0x21, 0x00, 0x00, 0x00); }
  void WriteFuses(uint8_t f) { spi.Frame(0xAC, 0x10 | f, 0x00, 0x00); }
  uint8_t Lock() { return spi.Frame(0x24, 0x00, 0x00, 0x00); }
  void WriteLock(uint8_t b) { spi.Frame(0xAC, 0xE0 | b, 0x00, 0x00); }
  // A page frame: the command, two header bytes, then the page's bytes.
  void WritePage(uint8_t command, uint8_t high, uint8_t low, const uint8_t* bytes, unsigned n) {
    spi.Byte(command);
    spi.Byte(high);
    spi.Byte(low);
    for (unsigned i = 0; i < n; ++i) spi.Byte(bytes[i]);
  }
  std::string ReadPage(uint8_t command, uint8_t high, uint8_t low, unsigned n) {
    spi.Byte(command);
    spi.Byte(high);
    spi.Byte(low);
    std::string bytes;
    for (unsigned i = 0; i < n; ++i) bytes += static_cast<char>(spi.Byte(0x00));
    return bytes;
  }
};

TEST(SimS8253, IdentifiesWithTheAddressInByte3AndAnswersNothingToEnable) {
  struct Case {
    const char* chip;
    uint8_t first;  // address of signature byte 0
    uint8_t bytes[3];
  };
  const Case cases[] = {
      {"89S8253", 0x30, {0x1E, 0x73, 0xFF}},
      {"89S2051", 0x00, {0x1E, 0x23, 0xFF}},
      {"89S4051", 0x00, {0x1E, 0x43, 0xFF}},
  };
  for (const Case& c : cases) {
    Bench bench(Board(c.chip));
    bench.spi.Reset();
    EXPECT_EQ(bench.spi.Enable(), 0xFF) << c.chip << ": no answer is documented";
    ASSERT_TRUE(bench.Chip().ProgrammingMode()) << c.chip;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(bench.Signature(static_cast<uint8_t>(c.first + k)), c.bytes[k]) << c.chip << k;
    }
    // The 89S52's way, the address in byte 2, reads other cells.
    EXPECT_EQ(bench.spi.Frame(0x28, 0x01, 0x00, 0x00), c.first == 0 ? 0x1E : 0xFF) << c.chip;
  }
}

// Mode 1: MOSI is taken at SCK's falling edge, MISO changes at the rising
// one. A master that changes MOSI with the falling edge, or reads MISO at
// the rising edge as mode 0 does, gets it wrong.
TEST(SimS8253, SpiMode1) {
  struct Case {
    const char* name;
    bool hold_mosi, sample_at_rise;
    bool enabled;
    uint8_t signature;  // what the master reads of 73H
  };
  const Case cases[] = {
      {"MOSI held past SCK falling, MISO read while high", true, false, true, 0x73},
      {"MISO read at SCK rising", true, true, true, 0x73 >> 1 | 0x80},
      {"MOSI changed with SCK falling", false, false, false, 0xFF},
  };
  for (const Case& c : cases) {
    Bench bench(Board());
    bench.spi.hold_mosi = c.hold_mosi;
    bench.spi.sample_at_rise = c.sample_at_rise;
    bench.spi.Connect();
    EXPECT_EQ(bench.Chip().ProgrammingMode(), c.enabled) << c.name;
    // 31H: bit 0 of the address goes last; 1E before it ends in a 0 bit.
    bench.Signature(0x30);
    EXPECT_EQ(bench.Signature(0x31), c.signature) << c.name;
  }
  // The 89S52 with the same master, and a board that makes it mode 1.
  SimState s52 = Board("89S52");
  Bench bench(s52);
  EXPECT_TRUE(bench.Connect());
  s52.spi_mode = 1;
  Bench mode1(s52);
  mode1.spi.hold_mosi = false;
  EXPECT_FALSE(mode1.Connect()) << "a mode-1 89S52 needs MOSI held";
}

// A byte write is busy for 4 ms; reads during it answer as busy_read says,
// then the byte. The code and the EEPROM are separate memories.
TEST(SimS8253, ByteWritesPollAndKeepTheirOwnAddressSpace) {
  struct Case {
    SimBusyRead busy_read;
    uint8_t busy[2];  // two reads of the byte during its write of 12H
  };
  const Case cases[] = {
      {BUSY_COMPLEMENT, {0x92, 0x92}},
      {BUSY_TOGGLE, {0x92, 0x12}},
      {BUSY_STALE, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    for (bool eeprom : {false, true}) {
      SimState state = Board();
      state.busy_read = c.busy_read;
      Bench bench(state);
      ASSERT_TRUE(bench.Connect());
      const auto read = [&](unsigned a) {
        return eeprom ? bench.ReadEeprom(a) : bench.spi.Read(a);
      };
      const uint64_t start = bench.target.ClockNs();
      if (eeprom) {
        bench.WriteEeprom(0x7F0, 0x12);
      } else {
        bench.spi.Write(0x2FF0, 0x12);
      }
      const unsigned address = eeprom ? 0x7F0 : 0x2FF0;
      for (uint8_t busy : c.busy) EXPECT_EQ(read(address), busy) << int(c.busy_read) << eeprom;
      // Polled as a programmer does: done when two reads agree on the byte.
      while (read(address) != 0x12 || read(address) != 0x12) {
        ASSERT_LT(bench.target.ClockNs() - start, 10000000u);
      }
      EXPECT_GE(bench.target.ClockNs() - start, 4000000u);
      EXPECT_LE(bench.target.ClockNs() - start, 4000000u + 4 * 700000u) << "the write, two polls";
      EXPECT_EQ(eeprom ? bench.spi.Read(0x2FF0) : bench.ReadEeprom(0x7F0), 0xFF)
          << "the other memory";
    }
  }
}

// Writes only clear bits, also in the EEPROM; a write during a busy one is
// lost; nothing answers at 3000H-3FFFH.
TEST(SimS8253, WritesClearBitsAndTheTopOfTheAddressRangeIsEmpty) {
  SimState state = Board();
  state.flash[0x0100] = 0xF0;
  state.eeprom[0x0100] = 0x0F;
  Bench bench(state);
  ASSERT_TRUE(bench.Connect());
  bench.spi.Write(0x0100, 0x3C);
  bench.spi.Write(0x0101, 0x00);  // during the first write
  bench.spi.WaitUs(4000);
  bench.WriteEeprom(0x0100, 0x3C);
  bench.spi.WaitUs(4000);
  bench.spi.Write(0x3000, 0x00);
  bench.spi.WaitUs(4000);
  EXPECT_EQ(bench.spi.Read(0x0100), 0x30);
  EXPECT_EQ(bench.spi.Read(0x0101), 0xFF);
  EXPECT_EQ(bench.ReadEeprom(0x0100), 0x0C);
  EXPECT_EQ(bench.ReadEeprom(0x0900), 0x0C) << "A11 and up are not decoded";
  EXPECT_EQ(bench.spi.Read(0x3000), 0xFF);
  EXPECT_EQ(bench.spi.Read(0x1000), 0xFF) << "3000H does not wrap to 1000H";
}

// Page frames: a 3-byte header, then the page; a written page is programmed
// after its last byte, busy 4.5 ms, polled on its last byte; the frame after
// a page is counted from its start.
TEST(SimS8253, PagesOfEachMemory) {
  struct Case {
    const char* name;
    uint8_t write, read, high, low;
    unsigned size;
    unsigned first;  // address of the page's first byte
    const uint8_t* (*memory)(const SimChip&);
  };
  const Case cases[] = {
      {"code", 0x50, 0x30, 0x2F, 0xC0, 64, 0x2FC0, [](const SimChip& c) { return c.Flash(); }},
      {"code, low bits of PL ignored", 0x50, 0x30, 0x01, 0x7F, 64, 0x0140,
       [](const SimChip& c) { return c.Flash(); }},
      {"EEPROM", 0xD0, 0xB0, 0x07, 0xE0, 32, 0x7E0, [](const SimChip& c) { return c.Eeprom(); }},
      {"user row", 0x52, 0x32, 0x00, 0x00, 64, 0x00, [](const SimChip& c) { return c.UserRow(); }},
  };
  for (const Case& c : cases) {
    Bench bench(Board());
    ASSERT_TRUE(bench.Connect());
    uint8_t page[64];
    for (unsigned i = 0; i < c.size; ++i) page[i] = static_cast<uint8_t>(i * 3 + 1);
    bench.WritePage(c.write, c.high, c.low, page, c.size);
    const uint64_t start = bench.target.ClockNs();
    EXPECT_EQ(c.memory(bench.Chip())[c.first + c.size - 1], page[c.size - 1]) << c.name;
    EXPECT_EQ(bench.Signature(0x31), 0x73) << c.name << ": the next frame is decoded";
    EXPECT_EQ(bench.ReadPage(c.read, c.high, c.low, 1)[0], static_cast<char>(page[0] ^ 0x80))
        << c.name << ": busy";
    bench.spi.Reset();  // the page read is left unfinished
    bench.spi.Enable();
    bench.spi.WaitUs(4500 - (bench.target.ClockNs() - start) / 1000);
    const std::string back = bench.ReadPage(c.read, c.high, c.low, c.size);
    EXPECT_EQ(back, std::string(reinterpret_cast<char*>(page), c.size)) << c.name;
  }
}

// Each busy answer applies to a page as to a byte, for every byte of the
// page; a bad cell keeps its ones; a write that never ends blocks the next.
TEST(SimS8253, PageWritesUnderEachBusyAnswerAndFault) {
  struct Case {
    SimBusyRead busy_read;
    bool busy_forever;
    uint8_t first[2];  // two reads of the page's first byte (written 00H over FFH) while busy
  };
  const Case cases[] = {
      {BUSY_COMPLEMENT, false, {0x80, 0x80}},
      {BUSY_TOGGLE, false, {0x80, 0x00}},
      {BUSY_STALE, false, {0xFF, 0xFF}},
      {BUSY_COMPLEMENT, true, {0x80, 0x80}},
  };
  for (const Case& c : cases) {
    SimState state = Board();
    state.busy_read = c.busy_read;
    state.busy_forever = c.busy_forever;
    state.bad_cells = {0x0101};
    Bench bench(state);
    ASSERT_TRUE(bench.Connect());
    const uint8_t zeros[64] = {};
    bench.WritePage(0x50, 0x01, 0x00, zeros, 64);
    for (uint8_t busy : c.first) EXPECT_EQ(bench.spi.Read(0x100), busy) << int(c.busy_read);
    bench.spi.WaitUs(5000);
    bench.spi.Write(0x200, 0x00);
    bench.spi.WaitUs(5000);
    const uint8_t settled = c.busy_forever ? 0x80 : 0x00;
    EXPECT_EQ(bench.spi.Read(0x100), settled) << int(c.busy_read) << c.busy_forever;
    EXPECT_EQ(bench.spi.Read(0x13F), settled) << int(c.busy_read) << c.busy_forever;
    EXPECT_EQ(bench.Chip().Flash()[0x101], 0xFF) << "the bad cell";
    EXPECT_EQ(bench.Chip().Flash()[0x200], c.busy_forever ? 0xFF : 0x00) << c.busy_forever;
  }
}

TEST(SimS2051, CodePagesOf32BytesWithTheAddressInTheHeader) {
  Bench bench(Board("89S2051"));
  ASSERT_TRUE(bench.Connect());
  uint8_t page[32];
  for (unsigned i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(0xA0 + i);
  bench.WritePage(0x50, 0x07, 0xE5, page, 32);  // the page of 07E5: 07E0
  bench.spi.WaitUs(4500);
  EXPECT_EQ(bench.Signature(0x01), 0x23);
  EXPECT_EQ(bench.ReadPage(0x30, 0x07, 0xE0, 32), std::string(reinterpret_cast<char*>(page), 32));
  EXPECT_EQ(bench.spi.Read(0x0FE0), 0xA0) << "a 2 KB chip does not decode A11";
  bench.spi.Frame(0xB0, 0x00, 0x00, 0x00);
  EXPECT_EQ(bench.spi.Read(0x07E1), 0xA1) << "no EEPROM page frame: B0 is a 4-byte frame";
}

// A chip erase takes 9 ms on the 89S8253 (500 ms, the family's longest, on
// the 89S2051); meanwhile every read answers 00H and commands are ignored.
// It clears the code, the EEPROM and the lock bits, and the user row only
// while Fuse3 allows writing it.
TEST(SimS8253, EraseAnswers00HWhileBusyAndClearsAsFuse3Says) {
  struct Case {
    const char* chip;
    uint8_t fuses;
    uint64_t erase_us;
    bool row_cleared;
  };
  const Case cases[] = {
      {"89S8253", 0x0A, 9000, true},
      {"89S8253", 0x0E, 9000, false},
      {"89S2051", 0x0A, 500000, true},
  };
  for (const Case& c : cases) {
    SimState state = Board(c.chip);
    state.flash[0x20] = 0x00;
    state.eeprom[0x20] = 0x00;
    state.user_row[0x10] = 0x5A;
    state.fuses = c.fuses;
    state.lock = 2;
    Bench bench(state);
    ASSERT_TRUE(bench.Connect());
    bench.spi.Erase();
    const uint64_t start = bench.target.ClockNs();
    EXPECT_EQ(bench.Fuses(), 0x00) << c.chip;
    bench.WriteFuses(0x0B);
    EXPECT_EQ(bench.ReadUserRow(0x10), 0x00) << c.chip;
    bench.spi.WaitUs(c.erase_us - 1000 - (bench.target.ClockNs() - start) / 1000);
    EXPECT_EQ(bench.Signature(c.chip[3] == '8' ? 0x30 : 0x00), 0x00) << c.chip << ": still busy";
    bench.spi.WaitUs(1000);
    EXPECT_EQ(bench.Fuses(), c.fuses) << c.chip << ": the fuse write came during the erase";
    EXPECT_EQ(bench.Lock() & 3, 3) << c.chip;
    EXPECT_EQ(bench.spi.Read(0x20), 0xFF) << c.chip;
    EXPECT_EQ(bench.ReadEeprom(0x20), 0xFF) << c.chip;
    EXPECT_EQ(bench.ReadUserRow(0x10), c.row_cleared ? 0xFF : 0x5A) << c.chip;
  }
}

// The user row takes writes only while Fuse3 is 0 (programmed).
TEST(SimS8253, UserRowWritesNeedFuse3) {
  for (uint8_t fuses : {0x0A, 0x0E}) {
    SimState state = Board();
    state.fuses = fuses;
    Bench bench(state);
    ASSERT_TRUE(bench.Connect());
    bench.WriteUserRow(0x3F, 0x42);
    bench.spi.WaitUs(4000);
    bench.WriteUserRow(0x40, 0x00);  // 40H is 00H again: the row decodes six bits
    bench.spi.WaitUs(4000);
    const bool writable = fuses == 0x0A;
    EXPECT_EQ(bench.ReadUserRow(0x3F), writable ? 0x42 : 0xFF) << int(fuses);
    EXPECT_EQ(bench.ReadUserRow(0x00), writable ? 0x00 : 0xFF) << int(fuses);
  }
}

// Fuses: written whole with AC 10+f, read with 21; the new bits read back
// after the write's 8 ms. Fuse1 goes to 1 but not back; once it is 1 the
// chip takes no programming enable, until the state file clears it.
TEST(SimS8253, FusesAndSerialProgrammingDisabled) {
  SimState state = Board();
  Bench bench(state);
  ASSERT_TRUE(bench.Connect());
  EXPECT_EQ(bench.Fuses(), SIM_SHIPPED_FUSES);
  bench.WriteFuses(0x05);
  EXPECT_EQ(bench.Fuses(), SIM_SHIPPED_FUSES) << "the write is still busy";
  bench.spi.WaitUs(8000);
  EXPECT_EQ(bench.Fuses(), 0x05);
  bench.WriteFuses(0x08);
  bench.spi.WaitUs(8000);
  EXPECT_EQ(bench.Fuses(), 0x09) << "Fuse1 is not cleared serially";
  EXPECT_TRUE(bench.Chip().ProgrammingMode()) << "until the next reset";
  EXPECT_FALSE(bench.Connect());
  EXPECT_EQ(bench.Signature(0x30), 0xFF);

  SimState after = state;
  bench.target.StoreState(&after);
  EXPECT_EQ(after.fuses, 0x09);
  after.fuses = 0x08;  // cleared as a parallel programmer would
  Bench again(after);
  EXPECT_TRUE(again.Connect());
}

// Fuse4 at 0 selects an external clock: on a crystal board the chip stops
// at the next reset and answers only while XTAL1 is clocked.
TEST(SimS8253, ExternalClockFuseStopsTheChipOnACrystalBoard) {
  SimState state = Board();
  state.fuses = 0x02;
  Bench bench(state);
  EXPECT_FALSE(bench.Connect());
  bench.spi.clock_xtal = true;
  bench.spi.phase_writes = 16;
  EXPECT_TRUE(bench.Connect());
  EXPECT_EQ(bench.Signature(0x31), 0x73);
}

// Lock bits: AC E0+b programs the bits that are 0 in b, and 24 answers them
// with 0 = programmed. Mode 2 stops programming, mode 3 and 4 reading too;
// the signature stays readable. By default the lock covers the EEPROM and
// the user row; lock_covers = code leaves them open.
TEST(SimS8253, LockModes) {
  struct Case {
    uint8_t b;
    uint8_t read;  // the lock read's bits 2..0
    bool writes, reads;
  };
  const Case cases[] = {
      {0x07, 0x07, true, true},
      {0x06, 0x06, false, true},
      {0x04, 0x04, false, false},
      {0x00, 0x00, false, false},
  };
  for (bool covers_all : {true, false}) {
    for (const Case& c : cases) {
      SimState state = Board();
      state.flash[0x10] = 0xA5;
      state.eeprom[0x10] = 0x5A;
      state.lock_covers_all = covers_all;
      Bench bench(state);
      ASSERT_TRUE(bench.Connect());
      bench.WriteLock(c.b);
      bench.spi.WaitUs(8000);
      EXPECT_EQ(bench.Lock(), c.read) << int(c.b);
      bench.spi.Write(0x11, 0x00);
      bench.spi.WaitUs(4000);
      bench.WriteEeprom(0x11, 0x00);
      bench.spi.WaitUs(4000);
      const uint8_t code = c.reads ? (c.writes ? 0x00 : 0xFF) : 0x00;
      EXPECT_EQ(bench.spi.Read(0x11), code) << int(c.b);
      EXPECT_EQ(bench.spi.Read(0x10), c.reads ? 0xA5 : 0x00) << int(c.b);
      const bool eeprom_open = !covers_all;
      EXPECT_EQ(bench.ReadEeprom(0x10), c.reads || eeprom_open ? 0x5A : 0x00) << int(c.b);
      EXPECT_EQ(bench.ReadEeprom(0x11), c.writes || eeprom_open ? 0x00 : (c.reads ? 0xFF : 0x00))
          << int(c.b) << covers_all;
      EXPECT_EQ(bench.Signature(0x31), 0x73) << int(c.b);
    }
  }
}

TEST(SimS8253, LockBitsStayProgrammedUntilAnErase) {
  for (const char* chip : {"89S8253", "89S2051"}) {
    Bench bench(Board(chip));
    const uint8_t all = chip[3] == '8' ? 0x07 : 0x03;
    ASSERT_TRUE(bench.Connect());
    bench.WriteLock(0x06);
    bench.spi.WaitUs(8000);
    bench.WriteLock(0x05);  // LB2 alone: LB1 stays
    bench.spi.WaitUs(8000);
    EXPECT_EQ(bench.Lock(), all & 0x04) << chip;
    SimState after;
    bench.target.StoreState(&after);
    EXPECT_EQ(after.lock, 2) << chip;
    bench.spi.Erase();
    bench.spi.WaitUs(500000);
    EXPECT_EQ(bench.Lock(), all) << chip;
  }
}

}  // namespace
