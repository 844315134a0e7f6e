// The pure parts of the FTDI transport: the DEVICE text of --ftdi, the list
// of several chips, the FTDI pin-map file and the pacing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ftdi.h"
#include "transport/bitbang.h"
#include "transport/ftditransport.h"

namespace {

struct DeviceCase {
  const char* text;
  bool ok;
  FtdiSelection::Kind kind;
  const char* selected;  // the text kept for the open
  int channel;
};

TEST(FtdiDevice, SelectionTexts) {
  const DeviceCase cases[] = {
      {"", true, FtdiSelection::FIRST, "", 0},
      {"@B", true, FtdiSelection::FIRST, "", 1},
      {"d:1/5", true, FtdiSelection::DESCRIPTION, "d:1/5", 0},
      {"i:0x0403:0x6010", true, FtdiSelection::DESCRIPTION, "i:0x0403:0x6010", 0},
      {"i:0x0403:0x6010:1@b", true, FtdiSelection::DESCRIPTION, "i:0x0403:0x6010:1", 1},
      {"s:0x0403:0x6001:A1B2", true, FtdiSelection::DESCRIPTION, "s:0x0403:0x6001:A1B2", 0},
      {"A1B2C3@D", true, FtdiSelection::SERIAL, "A1B2C3", 3},
      {"d:1", false, FtdiSelection::FIRST, "", 0},
      {"d:1/300", false, FtdiSelection::FIRST, "", 0},
      {"i:0x0403", false, FtdiSelection::FIRST, "", 0},
      {"i:vid:pid", false, FtdiSelection::FIRST, "", 0},
      {"i:0x0403:0x10000", false, FtdiSelection::FIRST, "", 0},
      {"s:0x0403:0x6001:", false, FtdiSelection::FIRST, "", 0},
      {"A1@E", false, FtdiSelection::FIRST, "", 0},
      {"A1 B2", false, FtdiSelection::FIRST, "", 0},
      {"A1\x1b", false, FtdiSelection::FIRST, "", 0},
      {"ab:cd", false, FtdiSelection::FIRST, "", 0},
  };
  for (const DeviceCase& c : cases) {
    FtdiSelection selection;
    std::string error;
    EXPECT_EQ(ParseFtdiDevice(c.text, &selection, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(selection.kind, c.kind) << c.text;
    EXPECT_EQ(selection.text, c.selected) << c.text;
    EXPECT_EQ(selection.channel, c.channel) << c.text;
  }
}

TEST(FtdiDevice, SeveralChipsAreListedWithHowToNameOne) {
  const std::vector<FtdiFound> found = {{0x0403, 0x6001, 0, "FT232R USB UART", "A50285BI"},
                                        {0x0403, 0x6010, 0, "", ""}};
  EXPECT_EQ(FtdiChoiceText(found),
            "2 FTDI chips found; name one with --ftdi=SERIAL or --ftdi=i:VID:PID:INDEX:\n"
            "  i:0x0403:0x6001:0  serial A50285BI  FT232R USB UART\n"
            "  i:0x0403:0x6010:0  serial (none)\n");
}

// A chip's strings are the chip's to choose: control bytes in them reach the
// terminal only as \xHH, in the list and in the chip's name in messages.
TEST(FtdiDevice, AChipsStringsAreShownSafely) {
  const FtdiFound chip = {0x0403, 0x6001, 1, "UART\x1b[2J\x07", "A5\x1b]0;x\x07\xff"};
  EXPECT_EQ(FtdiChoiceText({chip, {0x0403, 0x6010, 0, "", "B2"}}),
            "2 FTDI chips found; name one with --ftdi=SERIAL or --ftdi=i:VID:PID:INDEX:\n"
            "  i:0x0403:0x6001:1  serial A5\\x1B]0;x\\x07\\xFF  UART\\x1B[2J\\x07\n"
            "  i:0x0403:0x6010:0  serial B2\n");
  EXPECT_EQ(FtdiFoundName(chip), "i:0x0403:0x6001:1 serial A5\\x1B]0;x\\x07\\xFF");
  EXPECT_EQ(FtdiFoundName({0x0403, 0x6014, 0, "", ""}), "i:0x0403:0x6014:0");
}

// Whatever the library makes of the baud value (libftdi 4 times it in
// bit-bang mode, D2XX takes it as it is), the states never run faster than
// asked where the chip's generator can go that slowly, and the chip's baud
// rate stays within its generator's range.
TEST(FtdiDevice, BaudRateNeverMakesStatesFaster) {
  for (unsigned factor : {1u, 4u}) {
    for (unsigned rate : {1000u, 2944u, 97087u, 1000000u, 2000000u, 100000000u}) {
      const unsigned baud = FtdiBaudForRate(rate, factor);
      EXPECT_GE(baud * factor, 184u) << rate << " at factor " << factor;
      EXPECT_LE(baud * factor, 3000000u) << rate << " at factor " << factor;
      if (rate >= 2944 && rate <= 48000000) {
        EXPECT_LE(FtdiRateForBaud(baud, factor), rate) << rate << " at factor " << factor;
        EXPECT_GE(FtdiRateForBaud(baud, factor) * 101, rate * 100ull)
            << rate << " at factor " << factor;
      }
    }
  }
  EXPECT_EQ(FtdiBaudForRate(1000000, 4), 15625u) << "1 M states a second through libftdi";
  EXPECT_EQ(FtdiBaudForRate(1000000, 1), 62500u) << "1 M states a second through D2XX";
}

TEST(FtdiMap, LineNamesAliasesAndInversion) {
  BitbangPins pins;
  std::string name, error;
  ASSERT_TRUE(
      ParseFtdiMap("; my board\nNAME=Breakout\nsck = txd\nMISO=D7\nmosi=RTS\n"
                   "RESET=~dtr\nXTAL=cts\n",
                   &pins, &name, &error))
      << error;
  EXPECT_EQ(name, "BREAKOUT");
  EXPECT_EQ(pins.sck.line, 0);
  EXPECT_EQ(pins.miso.line, 7);
  EXPECT_EQ(pins.mosi.line, 2);
  EXPECT_EQ(pins.rst.line, 4);
  EXPECT_TRUE(pins.rst.inverted);
  EXPECT_FALSE(pins.sck.inverted);
  EXPECT_EQ(pins.xtal.line, 3);
}

struct MapError {
  const char* text;
  const char* error;
};

TEST(FtdiMap, BadFilesAreRefusedWithTheirReason) {
  const MapError cases[] = {
      {"SCK=D8\n", "adapter: invalid FTDI line name 'D8'\n"},
      {"SCK=D0\nMOSI=TXD\n", "adapter: FTDI line TXD already used\n"},
      {"CLOCK=D0\n", "adapter: invalid signal name 'CLOCK'\n"},
      {"SCK=D0\nMOSI=D1\nMISO=D2\n", "adapter: not all SPI signals defined\n"},
      {"SCK D0\n", "adapter: invalid string 'SCK D0'\n"},
      {"SCK=D0\n\nMOSI=D1\n", "adapter: invalid string ''\n"},
      {"SCK=~\n", "adapter: empty signal or FTDI line name\n"},
      {"SCK=\x1b[2J\n", "adapter: invalid FTDI line name '\\x1B[2J'\n"},
  };
  for (const MapError& c : cases) {
    BitbangPins pins;
    std::string name, error;
    EXPECT_FALSE(ParseFtdiMap(c.text, &pins, &name, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(FtdiPace, EverySckPhaseLastsEightChipClocksAtTheFastestGenerator) {
  for (unsigned max_rate : {1000000u, 2000000u}) {
    for (unsigned khz : {1u, 10u, 100u, 800u, 3580u, 12000u, 24000u, 33000u}) {
      const FtdiPacing p = FtdiPace(khz, max_rate);
      EXPECT_LE(p.rate, max_rate) << khz;
      EXPECT_GE(p.phase_states, 1u);
      // phase_states / (rate * 1.03) seconds >= 8 / (khz * 1000) seconds
      EXPECT_GE(uint64_t(p.phase_states) * khz * 1000 * 100, uint64_t(8) * p.rate * 103) << khz;
    }
  }
  EXPECT_EQ(FtdiPace(12000, 1000000).phase_states, 1u);
  EXPECT_EQ(FtdiPace(12000, 1000000).rate, 1000000u);
  // A generated clock: one XTAL edge per state, 8 rising edges per phase.
  EXPECT_EQ(FtdiPace(0, 1000000).phase_states, 16u);
}

}  // namespace

#include "tests/support/child_process.h"

namespace {

TEST(FtdiDevice, ABuildWithoutLibftdiRefusesToOpenOne) {
  if (FtdiSupported()) GTEST_SKIP() << "this build has libftdi1";
  const Outcome outcome = InChild([] {
    FtdiDevice device;
    device.Open(FtdiSelection{});
  });
  EXPECT_EQ(outcome.status, 70);
  EXPECT_EQ(outcome.out,
            "This build of kestrel has no FTDI support: build it where libftdi1 is installed "
            "(Debian: apt-get install libftdi1-dev)\n");
}

}  // namespace
