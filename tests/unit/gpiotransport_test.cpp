// What the GPIO and spidev transports tell the chip layer of their pace
// (the least time their bits take, in nanoseconds) before anything is
// opened, and the SPI clock they ask for.
#include <gtest/gtest.h>

#include "transport/gpiotransport.h"
#include "transport/spidevtransport.h"

namespace {

GpioWiring Wiring() {
  GpioWiring wiring;
  std::string error;
  EXPECT_TRUE(ParseGpioOption("gpiochip0:11,10,9,25", &wiring, &error));
  return wiring;
}

SpidevWiring SpiWiring() {
  SpidevWiring wiring;
  std::string error;
  EXPECT_TRUE(ParseSpidevOption("/dev/spidev0.0:gpiochip0:25", &wiring, &error));
  return wiring;
}

TEST(GpioTransport, PaceIsTwoPhasesABitAtTheOscillator) {
  struct Case {
    unsigned khz;
    unsigned bit_ns;
  };
  for (const Case& c : {Case{12000, 1334}, Case{800, 20000}, Case{24000, 668}}) {
    const GpioTransport gpio(Wiring(), c.khz, false);
    const TransportPace pace = gpio.Pace();
    EXPECT_EQ(pace.cycles_per_ms, 1000000u) << c.khz;
    EXPECT_EQ(pace.bit_cycles, c.bit_ns) << c.khz;
    EXPECT_EQ(pace.command_cycles, 32 * c.bit_ns) << c.khz;
    EXPECT_EQ(pace.clock_khz, 0u) << c.khz;
  }
}

TEST(SpidevTransport, AsksASixteenthOfTheOscillator) {
  EXPECT_EQ(SpidevSpeedHz(12000), 750000u);
  EXPECT_EQ(SpidevSpeedHz(24000), 1500000u);
  EXPECT_EQ(SpidevSpeedHz(33000), 2062500u);
  EXPECT_EQ(SpidevSpeedHz(1), 62u);
  const SpidevTransport spi(SpiWiring(), 12000, false);
  const TransportPace pace = spi.Pace();
  EXPECT_EQ(pace.cycles_per_ms, 1000000u);
  EXPECT_EQ(pace.bit_cycles, 1334u);
  EXPECT_EQ(pace.command_cycles, 32u * 1334u);
}

}  // namespace
