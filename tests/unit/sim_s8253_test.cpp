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
  explicit Bench(const SimState& state) : target(state), spi(target) {
    spi.hold_mosi = true;
  }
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

}  // namespace
