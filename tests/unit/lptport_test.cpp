// Port registers, the data-direction test and switching level signals.
#include "transport/lpt/lptport.h"

#include <gtest/gtest.h>

#include "tests/support/lpt_seam.h"
#include "tests/support/recording_port.h"
#include "transport/lpt/lpttransport.h"

using Seam = LptTransportSeam;

using Log = std::vector<std::string>;

// The port's registers through a transport with no cable set up.
class LptPort : public testing::Test {
 protected:
  RecordingPort port_;
  std::unique_ptr<LptTransport> lpt_ = Seam::Bare(port_, port_.base);
};

TEST_F(LptPort, BaseAddressesOfTheThreePorts) {
  EXPECT_EQ(LptBase(1), 0x378);
  EXPECT_EQ(LptBase(2), 0x278);
  EXPECT_EQ(LptBase(3), 0x3BC);
}

// Each test first switches a group on to put the data register at a value.
TEST_F(LptPort, SwitchOnReadsControlFirstThenWritesDataAndControl) {
  Seam::SwitchOn(*lpt_, SignalGroup{0, 0x5A, 0, 0});
  ASSERT_EQ(Seam::Data(*lpt_), 0x5A);
  port_.control = 0xC5;
  port_.ClearLog();
  Seam::SwitchOn(*lpt_, SignalGroup{0x0A, 0x81, 0x05, 0x02});
  EXPECT_EQ(Seam::Data(*lpt_), 0xD1);
  EXPECT_EQ(port_.LogText(), (Log{"rC", "wD D1", "wC C2"}));
}

TEST_F(LptPort, SwitchOffPutsEveryNamedBitAtItsOffLevelAndKeepsTheRest) {
  port_.control = 0x02;
  Seam::SwitchOn(*lpt_, SignalGroup{0, 0x81, 0, 0});
  ASSERT_EQ(Seam::Data(*lpt_), 0x81);
  port_.ClearLog();
  Seam::SwitchOff(*lpt_, SignalGroup{0x0A, 0x81, 0x05, 0x02});
  EXPECT_EQ(Seam::Data(*lpt_), 0x0A);
  EXPECT_EQ(port_.LogText(), (Log{"rC", "wD 0A", "wC 05"}));
}

TEST_F(LptPort, GroupWithoutPinsStillWritesBothRegistersUnchanged) {
  port_.control = 0x0C;
  Seam::SwitchOn(*lpt_, SignalGroup{0, 0x33, 0, 0});
  ASSERT_EQ(Seam::Data(*lpt_), 0x33);
  port_.ClearLog();
  Seam::SwitchOn(*lpt_, SignalGroup{});
  Seam::SwitchOff(*lpt_, SignalGroup{});
  EXPECT_EQ(Seam::Data(*lpt_), 0x33);
  EXPECT_EQ(port_.LogText(), (Log{"rC", "wD 33", "wC 0C", "rC", "wD 33", "wC 0C"}));
}

TEST_F(LptPort, DirectionTestOnAPortWithADirectionBit) {
  port_.control = 0x34;
  EXPECT_TRUE(Seam::OutputsOn(*lpt_));
  EXPECT_EQ(port_.control, 0x04);  // interrupt enable and direction cleared
  EXPECT_TRUE(Seam::OutputsOff(*lpt_));
  EXPECT_EQ(port_.control, 0x24);
  EXPECT_EQ(port_.LogText(), (Log{"rC", "wC 04", "rC", "rC", "wC 24", "rC"}));
}

TEST_F(LptPort, DirectionTestFailsWhenBitFiveDoesNotReadBack) {
  port_.direction_bit = false;
  EXPECT_TRUE(Seam::OutputsOn(*lpt_));
  EXPECT_FALSE(Seam::OutputsOff(*lpt_));
  EXPECT_EQ(port_.control, 0x20);  // written all the same
}

TEST_F(LptPort, PinTableMatchesTheConnector) {
  struct Row {
    const char* name;
    int connector, reg;
    uint32_t mask;
    bool inverted;
    int direction;
  };
  static const Row rows[LPT_PIN_COUNT] = {
      {"D0", 2, 0, 0x01, false, 1},     {"D1", 3, 0, 0x02, false, 1},
      {"D2", 4, 0, 0x04, false, 1},     {"D3", 5, 0, 0x08, false, 1},
      {"D4", 6, 0, 0x10, false, 1},     {"D5", 7, 0, 0x20, false, 1},
      {"D6", 8, 0, 0x40, false, 1},     {"D7", 9, 0, 0x80, false, 1},
      {"ERROR", 15, 1, 0x08, false, 0}, {"ONLINE", 13, 1, 0x10, false, 0},
      {"PE", 12, 1, 0x20, false, 0},    {"ACK", 10, 1, 0x40, false, 0},
      {"BUSY", 11, 1, 0x80, true, 0},   {"STROBE", 1, 2, 0x01, true, 1},
      {"ALF", 14, 2, 0x02, true, 1},    {"INIT", 16, 2, 0x04, false, 1},
      {"SELECT", 17, 2, 0x08, true, 1},
  };
  for (int i = 0; i < LPT_PIN_COUNT; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(lpt_pins[i].name, rows[i].name);
    EXPECT_EQ(lpt_pins[i].connector, rows[i].connector);
    EXPECT_EQ(lpt_pins[i].bits.reg, rows[i].reg);
    EXPECT_EQ(lpt_pins[i].bits.mask, rows[i].mask);
    EXPECT_EQ(lpt_pins[i].bits.inverted, rows[i].inverted);
    EXPECT_EQ(lpt_pins[i].bits.direction, rows[i].direction);
  }
}
