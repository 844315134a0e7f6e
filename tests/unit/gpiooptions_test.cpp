// The texts of --gpio= and --spidev=: what each wiring parses to, and what a
// text that cannot be read is told.
#include <gtest/gtest.h>

#include "transport/gpiooptions.h"

namespace {

TEST(GpioOption, ReadsTheChipAndTheLines) {
  struct Case {
    const char* text;
    const char* chip;
    unsigned sck, mosi, miso, rst;
    bool has_xtal;
    unsigned xtal;
  };
  const Case cases[] = {
      {"gpiochip0:11,10,9,25", "gpiochip0", 11, 10, 9, 25, false, 0},
      {"gpiochip1:0,1,2,3,4", "gpiochip1", 0, 1, 2, 3, true, 4},
      {"/dev/gpiochip4:65535,7,8,9", "/dev/gpiochip4", 65535, 7, 8, 9, false, 0},
      {"/dev/by-name/a:b:1,2,3,4", "/dev/by-name/a:b", 1, 2, 3, 4, false, 0},
  };
  for (const Case& c : cases) {
    GpioWiring wiring;
    std::string error;
    ASSERT_TRUE(ParseGpioOption(c.text, &wiring, &error)) << c.text << ": " << error;
    EXPECT_TRUE(wiring.lines_given) << c.text;
    EXPECT_EQ(wiring.chip, c.chip) << c.text;
    EXPECT_EQ(wiring.sck, c.sck) << c.text;
    EXPECT_EQ(wiring.mosi, c.mosi) << c.text;
    EXPECT_EQ(wiring.miso, c.miso) << c.text;
    EXPECT_EQ(wiring.rst, c.rst) << c.text;
    EXPECT_EQ(wiring.has_xtal, c.has_xtal) << c.text;
    EXPECT_EQ(wiring.xtal, c.xtal) << c.text;
  }
}

// Without a colon the text names the chip alone, whose lines a pin-map file
// gives.
TEST(GpioOption, ReadsAChipAlone) {
  for (const char* text : {"gpiochip0", "/dev/gpiochip1", "11,10,9,25"}) {
    GpioWiring wiring;
    std::string error;
    ASSERT_TRUE(ParseGpioOption(text, &wiring, &error)) << text << ": " << error;
    EXPECT_EQ(wiring.chip, text);
    EXPECT_FALSE(wiring.lines_given) << text;
  }
}

TEST(GpioOption, TellsWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "give the chip and the lines: CHIP:SCK,MOSI,MISO,RST[,XTAL]"},
      {":11,10,9,25", "give the chip and the lines: CHIP:SCK,MOSI,MISO,RST[,XTAL]"},
      {"gpiochip0:11,10,9", "give four or five line offsets: SCK,MOSI,MISO,RST[,XTAL]"},
      {"gpiochip0:1,2,3,4,5,6", "give four or five line offsets: SCK,MOSI,MISO,RST[,XTAL]"},
      {"gpiochip0:", "give four or five line offsets: SCK,MOSI,MISO,RST[,XTAL]"},
      {"gpiochip0:11,10,,25", "the MISO line \"\" is no line offset (0 to 65535)"},
      {"gpiochip0:11,-1,9,25", "the MOSI line \"-1\" is no line offset (0 to 65535)"},
      {"gpiochip0:0x1,10,9,25", "the SCK line \"0x1\" is no line offset (0 to 65535)"},
      {"gpiochip0:11,10,9,65536", "the RST line \"65536\" is no line offset (0 to 65535)"},
      {"gpiochip0:11,10,9,99999999999",
       "the RST line \"99999999999\" is no line offset (0 to 65535)"},
      {"gpiochip0:11,10,9,25,x", "the XTAL line \"x\" is no line offset (0 to 65535)"},
      {"gpiochip0:11,10,9,11", "line 11 is given twice (SCK and RST)"},
      {"gpiochip0:1,2,3,4,2", "line 2 is given twice (MOSI and XTAL)"},
  };
  for (const Case& c : cases) {
    GpioWiring wiring;
    std::string error;
    EXPECT_FALSE(ParseGpioOption(c.text, &wiring, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(SpidevOption, ReadsTheDeviceTheChipAndTheResetLine) {
  struct Case {
    const char* text;
    const char* device;
    const char* chip;
    unsigned rst;
  };
  const Case cases[] = {
      {"/dev/spidev0.0:gpiochip0:25", "/dev/spidev0.0", "gpiochip0", 25},
      {"/dev/spidev1.2:/dev/gpiochip3:0", "/dev/spidev1.2", "/dev/gpiochip3", 0},
      {"/x:y/spidev:gpiochip0:7", "/x:y/spidev", "gpiochip0", 7},
  };
  for (const Case& c : cases) {
    SpidevWiring wiring;
    std::string error;
    ASSERT_TRUE(ParseSpidevOption(c.text, &wiring, &error)) << c.text << ": " << error;
    EXPECT_EQ(wiring.device, c.device) << c.text;
    EXPECT_EQ(wiring.chip, c.chip) << c.text;
    EXPECT_EQ(wiring.rst, c.rst) << c.text;
  }
}

TEST(SpidevOption, TellsWhatIsWrong) {
  const char need[] = "give the device, the GPIO chip and the RST line: DEVICE:CHIP:RST";
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", need},
      {"/dev/spidev0.0", need},
      {"/dev/spidev0.0:25", need},
      {":gpiochip0:25", need},
      {"/dev/spidev0.0::25", need},
      {"/dev/spidev0.0:gpiochip0:", "the RST line \"\" is no line offset (0 to 65535)"},
      {"/dev/spidev0.0:gpiochip0:2x", "the RST line \"2x\" is no line offset (0 to 65535)"},
  };
  for (const Case& c : cases) {
    SpidevWiring wiring;
    std::string error;
    EXPECT_FALSE(ParseSpidevOption(c.text, &wiring, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
