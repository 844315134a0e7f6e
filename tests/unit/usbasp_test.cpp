// The pure parts of the USBasp transport: the SCK setting for a chip clock
// and a board crystal, the board's crystal from its capabilities, the text
// of --usbasp=SERIAL and the list of several boards.
#include <gtest/gtest.h>

#include "platform/usbasp.h"
#include "tests/support/child_process.h"
#include "transport/usbasptransport.h"

namespace {

// The fastest setting whose SCK is below a 16th of the chip's clock; none
// below 500 Hz x 16. The hardware settings scale with the board's crystal,
// the software ones do not.
TEST(UsbaspSck, TheFastestBelowASixteenthOfTheClock) {
  struct Case {
    unsigned osc_khz;
    unsigned board_mhz;
    int code;  // 0: none
  };
  const Case cases[] = {
      {60000, 12, 13}, {48000, 12, 12}, {48001, 12, 13}, {24000, 12, 11}, {12000, 12, 10},
      {12000, 16, 10}, {20000, 16, 11}, {11059, 12, 10}, {1500, 12, 7},   {1501, 12, 8},
      {800, 12, 7},    {800, 20, 7},    {9, 12, 1},      {8, 12, 0},      {1, 12, 0},
  };
  for (const Case& c : cases) {
    const UsbaspSck* sck = UsbaspChooseSck(c.osc_khz, c.board_mhz);
    EXPECT_EQ(sck ? sck->code : 0, c.code) << c.osc_khz << " kHz, " << c.board_mhz << " MHz";
    if (sck) {
      EXPECT_LT(uint64_t(UsbaspSckHz(*sck, c.board_mhz)) * 16, uint64_t(c.osc_khz) * 1000);
    }
  }
}

TEST(UsbaspSck, TheBoardsCrystalFromItsCapabilities) {
  const uint8_t at89[4] = {0xA1, 0x01, 0, 0};
  const uint8_t at89_20[4] = {0xA1, 0x03, 0, 0};
  const uint8_t stock[4] = {0x01, 0x00, 0, 0};
  EXPECT_EQ(UsbaspBoardMhz(at89, 4), 16u);
  EXPECT_EQ(UsbaspBoardMhz(at89_20, 4), 20u);
  EXPECT_EQ(UsbaspBoardMhz(stock, 4), 12u);
  EXPECT_EQ(UsbaspBoardMhz(at89, 0), 12u);  // a firmware older than the request
}

TEST(UsbaspSelect, SerialNumbersAndTheListOfBoards) {
  std::string error;
  EXPECT_TRUE(ParseUsbaspSerial("", &error));
  EXPECT_TRUE(ParseUsbaspSerial("0001", &error));
  EXPECT_FALSE(ParseUsbaspSerial("a b", &error));
  EXPECT_FALSE(ParseUsbaspSerial("\x1b[2J", &error));
  EXPECT_FALSE(ParseUsbaspSerial(std::string(127, 'x'), &error));
  EXPECT_EQ(UsbaspChoiceText({{1, 4, 0x0111, "0001"}, {2, 7, 0x0111, "0002"}}),
            "Several USBasp boards found; name one with --usbasp=SERIAL:\n"
            "  bus 001 device 004, firmware 1.11, serial number 0001\n"
            "  bus 002 device 007, firmware 1.11, serial number 0002\n");
}

// Run in a build without libusb-1.0 (cmake -DKESTREL_USBASP=OFF).
TEST(UsbaspDevice, ABuildWithoutLibusbRefusesToOpenOne) {
  if (UsbaspSupported()) GTEST_SKIP() << "this build has libusb-1.0";
  const Outcome outcome = InChild([] {
    UsbaspTransport transport("", 12000);
    transport.On();
  });
  EXPECT_EQ(outcome.status, 70);
  EXPECT_EQ(outcome.out,
            "This build of kestrel has no USBasp support: build it where libusb-1.0 is "
            "installed (Debian: apt-get install libusb-1.0-0-dev)\n");
}

}  // namespace
