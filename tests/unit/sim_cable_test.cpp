// The simulated port and cables: wiring, buffer enables, loopbacks, power and
// the port's own register behaviour.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/sim_master.h"

namespace {

struct CableCase {
  const char* cable;
  Wiring wiring;        // the wiring with the buffer enabled
  uint8_t off_data;     // extra data bits that disable the buffer
  uint8_t off_control;  // control register that disables the buffer
};

// MOSI, SCK, RST, XTAL1 bits; MISO status bit and inversion; data bits and
// control register that enable the buffer.
const CableCase cable_cases[] = {
    {"nudap", {0x20, 0x40, 0x10, 0x08, 0x40, false, 0x00, 0x00}, 0, 0},
    // Enabled by ALF low: control bit 1 set (the port inverts ALF).
    {"byteblaster", {0x40, 0x01, 0x02, 0x08, 0x80, true, 0x00, 0x02}, 0, 0x00},
    {"byteblaster-mv", {0x40, 0x01, 0x02, 0x08, 0x80, true, 0x00, 0x02}, 0, 0x00},
    // Enabled by INIT high: control bit 2 set.
    {"byteblaster-ii", {0x40, 0x01, 0x02, 0x04, 0x80, true, 0x00, 0x04}, 0, 0x00},
    // Enabled while D2 and D3 are low.
    {"stk200", {0x20, 0x10, 0x80, 0x40, 0x40, false, 0x00, 0x00}, 0x08, 0},
    {"stk300", {0x20, 0x10, 0x80, 0x40, 0x40, false, 0x00, 0x00}, 0x04, 0},
    // Enabled while D3 is low and D4 high; no XTAL1.
    {"xilinx", {0x01, 0x02, 0x04, 0x00, 0x10, false, 0x10, 0x00}, 0x08, 0},
};

SimState OnCable(const char* cable) {
  SimState state;
  state.cable = SimFindCable(cable);
  EXPECT_GE(state.cable, 0) << cable;
  return state;
}

TEST(SimCable, EachCableReachesTheChipWhenItsBufferIsEnabled) {
  for (const CableCase& c : cable_cases) {
    SimTarget target(OnCable(c.cable));
    SpiMaster spi(target, c.wiring);
    ASSERT_TRUE(spi.Connect()) << c.cable;
    EXPECT_EQ(spi.Signature(1), 0x52) << c.cable;
  }
}

TEST(SimCable, ADisabledBufferCutsTheChipOffAndMisoFloatsHigh) {
  for (const CableCase& c : cable_cases) {
    if (c.off_data == 0 && c.off_control == c.wiring.control) continue;  // no buffer
    SimTarget target(OnCable(c.cable));
    Wiring off = c.wiring;
    off.control = c.off_control;
    SpiMaster spi(target, off);
    spi.extra = c.off_data;
    spi.Reset();
    EXPECT_EQ(target.ChipPins() & ~PIN_VCC, 0) << c.cable << ": the chip sees its inputs low";
    EXPECT_EQ(spi.Enable(), 0xFF) << c.cable;
    EXPECT_TRUE(spi.MisoHigh()) << c.cable;
  }
}

TEST(SimCable, XtalOutputClocksAChipWithoutCrystal) {
  for (const CableCase& c : cable_cases) {
    SimState state = OnCable(c.cable);
    state.crystal_khz = 0;
    SimTarget target(state);
    SpiMaster spi(target, c.wiring);
    spi.clock_xtal = true;
    spi.phase_writes = 16;
    EXPECT_EQ(spi.Connect(), c.wiring.xtal != 0) << c.cable;
  }
}

// A detection routine written from the cables' loopbacks, as a programmer
// would: it must tell every buffered cable apart from the others.
std::string DetectFromPins(SimTarget& target) {
  target.Write(SIM_CONTROL, 0x00);
  auto status = [&](uint8_t data) {
    target.Write(SIM_DATA, data);
    return target.Read(SIM_STATUS);
  };
  // ByteBlaster-II: ACK and ERROR follow D4.
  if ((status(0xFF) & 0x48) == 0x48 && (status(0xEF) & 0x48) == 0) return "byteblaster-ii";
  // ByteBlaster: ACK follows D7 and PE follows D5; ERROR high on the MV.
  if ((status(0xFF) & 0x60) == 0x60) {
    const uint8_t low = status(0x5F);
    if ((low & 0x60) == 0) return (low & 0x08) ? "byteblaster-mv" : "byteblaster";
  }
  // STK200: PE follows D0. STK300: BUSY follows D1 (status bit 7 reads it inverted).
  const uint8_t d0 = status(0x0D);
  const uint8_t d1 = status(0x0E);
  if ((d0 & 0x20) && !(d1 & 0x20)) return "stk200";
  if ((d0 & 0x80) && !(d1 & 0x80)) return "stk300";
  return "none";
}

TEST(SimCable, LoopbacksTellTheBufferedCablesApart) {
  const struct {
    const char* cable;
    const char* detected;
  } cases[] = {
      {"nudap", "none"},
      {"byteblaster", "byteblaster"},
      {"byteblaster-mv", "byteblaster-mv"},
      {"byteblaster-ii", "byteblaster-ii"},
      {"stk200", "stk200"},
      {"stk300", "stk300"},
      {"xilinx", "none"},
      {"none", "none"},
  };
  for (const auto& c : cases) {
    SimTarget target(OnCable(c.cable));
    EXPECT_EQ(DetectFromPins(target), c.detected) << c.cable;
  }
}

TEST(SimCable, PowerFromThePortNeedsAllFourPowerLinesHigh) {
  SimState state = OnCable("nudap");
  state.power_from_port = true;
  SimTarget target(state);
  SpiMaster spi(target);
  spi.extra = 0x07;  // D7 low: no power
  spi.Reset();
  EXPECT_FALSE(spi.MisoHigh()) << "an unpowered chip pulls MISO low";
  EXPECT_EQ(spi.Enable(), 0x00);

  spi.extra = 0x87;
  ASSERT_TRUE(spi.Connect());
  EXPECT_EQ(spi.Signature(0), 0x1E);
  spi.extra = 0x86;
  spi.Idle(10);
  spi.extra = 0x87;
  spi.Idle(10);
  EXPECT_EQ(spi.Signature(0), 0xFF) << "a power cycle leaves programming mode";
}

TEST(SimCable, BufferedCablesGiveNoPower) {
  SimState state = OnCable("stk200");
  state.power_from_port = true;
  SimTarget target(state);
  SpiMaster spi(target, cable_cases[4].wiring);
  spi.extra = 0x03;
  EXPECT_FALSE(spi.Connect());
}

TEST(SimPort, StatusReadsUndrivenPinsHighWithBusyInverted) {
  SimTarget target(OnCable("none"));
  // Pins 15, 13, 12, 10 read 1, BUSY (pin 11) high reads 0, bits 0..2 read 1.
  EXPECT_EQ(target.Read(SIM_STATUS), 0x7F);
  SimTarget stk300(OnCable("stk300"));
  stk300.Write(SIM_DATA, 0x00);  // BUSY follows D1 low
  EXPECT_EQ(stk300.Read(SIM_STATUS) & 0x80, 0x80);
}

TEST(SimPort, DataAndControlReadBack) {
  SimTarget target(OnCable("nudap"));
  target.Write(SIM_DATA, 0xA5);
  EXPECT_EQ(target.Read(SIM_DATA), 0xA5);
  target.Write(SIM_CONTROL, 0x3F);
  EXPECT_EQ(target.Read(SIM_CONTROL), 0xFF);
  target.Write(SIM_CONTROL, 0x00);
  EXPECT_EQ(target.Read(SIM_CONTROL), 0xC0) << "bits 6 and 7 read 1";
}

TEST(SimPort, DirectionBitFloatsTheDataLines) {
  SimTarget target(OnCable("nudap"));
  target.Write(SIM_DATA, 0xFF);
  EXPECT_EQ(target.ChipPins() & PIN_RST, PIN_RST);
  target.Write(SIM_CONTROL, 0x20);
  EXPECT_EQ(target.Read(SIM_CONTROL) & 0x20, 0x20);
  EXPECT_EQ(target.ChipPins() & ~PIN_VCC, 0) << "high-impedance lines look low to the cable";
  EXPECT_EQ(target.Read(SIM_DATA), 0xFF);
  target.Write(SIM_CONTROL, 0x00);
  EXPECT_EQ(target.ChipPins() & PIN_RST, PIN_RST);
}

TEST(SimPort, WithoutDirectionBitTheLinesStayDriven) {
  SimState state = OnCable("nudap");
  state.no_direction_bit = true;
  SimTarget target(state);
  target.Write(SIM_DATA, 0xFF);
  target.Write(SIM_CONTROL, 0x20);
  EXPECT_EQ(target.Read(SIM_CONTROL) & 0x20, 0x00);
  EXPECT_EQ(target.ChipPins() & PIN_RST, PIN_RST);
}

TEST(SimPort, EveryAccessAdvancesTheClock) {
  SimState state = OnCable("nudap");
  state.port_ns = 250;
  SimTarget target(state);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  target.Write(SIM_DATA, 0);
  target.Read(SIM_STATUS);
  target.WriteBuffer(SIM_DATA, bytes, 5);
  EXPECT_EQ(target.ClockNs(), 7u * 250);
  EXPECT_EQ(target.Read(SIM_DATA), 5);
}

}  // namespace
