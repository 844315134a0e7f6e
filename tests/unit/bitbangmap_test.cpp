// The bit-bang binder of pin-map files, on the FTDI chip's line names and on
// GPIO offsets: the lines each signal gets, and every refusal.
#include <gtest/gtest.h>

#include <string>

#include "transport/bitbang.h"
#include "transport/ftditransport.h"
#include "transport/gpiooptions.h"

namespace {

// The five signals as "SCK MOSI MISO RST XTAL", each its line with "~" when
// inverted, "-" for none.
std::string Lines(const BitbangMap& map) {
  std::string text;
  for (const MapLine* line : {&map.sck, &map.mosi, &map.miso, &map.rst, &map.xtal}) {
    if (!text.empty()) text += ' ';
    if (line->line < 0) {
      text += '-';
      continue;
    }
    if (line->inverted) text += '~';
    text += std::to_string(line->line);
  }
  return text;
}

TEST(BitbangMap, BindsEachSignalToALine) {
  struct Case {
    const char* name;
    const BitbangLineNames* names;
    const char* text;
    const char* lines;
    const char* adapter;
  };
  const Case cases[] = {
      {"FTDI data and serial names", &ftdi_map_lines,
       "NAME = Breakout \nsck=txd\nMOSI=D6\nMISO=~ri\nRESET=~DTR\n", "0 6 ~7 ~4 -", "BREAKOUT"},
      {"FTDI XTAL", &ftdi_map_lines, "SCK=D0\nMOSI=D1\nMISO=D2\nRESET=D4\nXTAL=CTS\n", "0 1 2 4 3",
       "(null)"},
      {"GPIO offsets, the Pi's SPI0", &gpio_map_lines,
       "NAME=pi\nSCK=11\nMOSI=10\nMISO=9\nRESET=~25\nXTAL=4\n", "11 10 9 ~25 4", "PI"},
      {"GPIO, the largest offset", &gpio_map_lines, "SCK=65535\nMOSI=0\nMISO=1\nRESET=2\n",
       "65535 0 1 2 -", "(null)"},
      // The line it left stays used: see the refusals.
      {"a signal named twice takes the last line", &gpio_map_lines,
       "SCK=3\nSCK=11\nMOSI=10\nMISO=9\nRESET=25\n", "11 10 9 25 -", "(null)"},
  };
  for (const Case& c : cases) {
    BitbangMap map;
    std::string error;
    ASSERT_TRUE(ReadBitbangMap(c.text, *c.names, &map, &error)) << c.name << ": " << error;
    EXPECT_EQ(Lines(map), c.lines) << c.name;
    EXPECT_EQ(map.name, c.adapter) << c.name;
  }
}

TEST(BitbangMap, RefusesWithTheFirstFaultOfTheFile) {
  struct Case {
    const BitbangLineNames* names;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {&ftdi_map_lines, "SCK=d8\n", "adapter: invalid FTDI line name 'D8'\n"},
      {&ftdi_map_lines, "SCK=D0\nMOSI=txd\n", "adapter: FTDI line TXD already used\n"},
      {&ftdi_map_lines, "SCK=~\n", "adapter: empty signal or FTDI line name\n"},
      {&ftdi_map_lines, "=D0\n", "adapter: empty signal or FTDI line name\n"},
      {&ftdi_map_lines, "SCK=D0,\n", "adapter: empty signal or FTDI line name\n"},
      {&ftdi_map_lines, "clock=D0\n", "adapter: invalid signal name 'CLOCK'\n"},
      // The LPT port's level groups have no meaning on a transport's lines.
      {&ftdi_map_lines, "POWER=D7\n", "adapter: invalid signal name 'POWER'\n"},
      {&ftdi_map_lines, "SCK=\x1b[2J\n", "adapter: invalid FTDI line name '\\x1B[2J'\n"},
      // A fault of a line comes before that of a later line without a value.
      {&ftdi_map_lines, "SCK=D9\nMOSI\n", "adapter: invalid FTDI line name 'D9'\n"},
      {&ftdi_map_lines, "SCK=D0\nMOSI\nSCK=D9\n", "adapter: invalid string 'MOSI'\n"},
      {&ftdi_map_lines, "SCK=D0\nMOSI=D1\nMISO=D2\n", "adapter: not all SPI signals defined\n"},
      {&gpio_map_lines, "SCK=D0\n", "adapter: invalid GPIO line name 'D0'\n"},
      {&gpio_map_lines, "SCK=65536\n", "adapter: invalid GPIO line name '65536'\n"},
      {&gpio_map_lines, "SCK=-1\n", "adapter: invalid GPIO line name '-1'\n"},
      {&gpio_map_lines, "SCK=3\nSCK=11\nMOSI=3\n", "adapter: GPIO line 3 already used\n"},
      {&gpio_map_lines, "SCK=11\nMOSI=011\n", "adapter: GPIO line 011 already used\n"},
      {&gpio_map_lines, "SCK=11\nMOSI=10\nMISO=9\nXTAL=4\n",
       "adapter: not all SPI signals defined\n"},
  };
  for (const Case& c : cases) {
    BitbangMap map;
    std::string error;
    EXPECT_FALSE(ReadBitbangMap(c.text, *c.names, &map, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// --gpio=CHIP takes the lines and their inversion from the map.
TEST(BitbangMap, GivesTheGpioWiring) {
  BitbangMap map;
  std::string error;
  ASSERT_TRUE(ReadBitbangMap("SCK=11\nMOSI=~10\nMISO=9\nRESET=~25\nXTAL=~4\n", gpio_map_lines, &map,
                             &error))
      << error;
  GpioWiring wiring;
  ASSERT_TRUE(ParseGpioOption("gpiochip1", &wiring, &error));
  SetGpioMapLines(map, &wiring);
  EXPECT_EQ(wiring.chip, "gpiochip1");
  EXPECT_EQ(wiring.sck, 11u);
  EXPECT_EQ(wiring.mosi, 10u);
  EXPECT_EQ(wiring.miso, 9u);
  EXPECT_EQ(wiring.rst, 25u);
  EXPECT_TRUE(wiring.has_xtal);
  EXPECT_EQ(wiring.xtal, 4u);
  EXPECT_FALSE(wiring.sck_inverted);
  EXPECT_TRUE(wiring.mosi_inverted);
  EXPECT_FALSE(wiring.miso_inverted);
  EXPECT_TRUE(wiring.rst_inverted);
  EXPECT_TRUE(wiring.xtal_inverted);
}

}  // namespace
