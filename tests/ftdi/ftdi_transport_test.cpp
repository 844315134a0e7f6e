// The FTDI transport end to end through the stand-in libftdi1, which this
// test is linked with ahead of the real library: the chip commands as pin
// states on the simulated chip's data lines, in real time, and what the
// simulated chip holds afterwards. Each test first makes sure that the
// stand-in serves libftdi1's functions, and skips otherwise, so that no real
// USB device is ever opened.
#include <dlfcn.h>
#include <ftdi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "platform/ftdi.h"
#include "sim/simstate.h"
#include "tests/support/child_process.h"
#include "tests/support/stand_in_check.h"
#include "transport/ftditransport.h"

extern "C" unsigned kestrel_ftdi_shim_mask();
extern "C" unsigned kestrel_ftdi_shim_chip_pins();
extern "C" void kestrel_ftdi_shim_unplug();

namespace {

// The stand-in, and not the real library, answers ftdi_new.
std::string StandInMissing() {
  return ::StandInMissing(reinterpret_cast<void*>(&ftdi_new), "ftdi_new", "kestrel_ftdi_shim");
}

class FtdiShim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = StandInMissing();
    if (!missing.empty()) GTEST_SKIP() << "the stand-in libftdi1 is not in use: " << missing;
    for (const char* name : {"KESTREL_FTDI_DEVICES", "KESTREL_FTDI_WIRING", "KESTREL_FTDI_FAIL",
                             "KESTREL_FTDI_LATENCY_US", "KESTREL_FTDI_CLOCK_FACTOR"}) {
      unsetenv(name);
    }
    state_path_ = scratch_.file("chip.txt");
    setenv("KESTREL_FTDI_SIM", state_path_.c_str(), 1);
    WriteState(SimState());
  }

  void WriteState(const SimState& state) { std::ofstream(state_path_) << SimFormatState(state); }
  SimState ReadState() {
    std::stringstream text;
    text << std::ifstream(state_path_).rdbuf();
    SimState state;
    std::string error;
    EXPECT_TRUE(SimParseState(text.str(), &state, &error)) << error;
    return state;
  }

  Scratch scratch_;
  std::string state_path_;
};

FtdiSelection First() { return FtdiSelection{}; }

std::vector<uint8_t> Frame(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// Switches on and enters programming mode as the chip layer does, with a
// reset pulse first (an FT232R holds DTR#, and so RST on D4, high until its
// bit-bang mode begins); the chip's echo of the enable.
uint8_t Connect(FtdiTransport& t) {
  t.On();
  t.ResetPulse(0);
  t.Wait(1000);
  std::vector<uint8_t> f = Frame(0xAC, 0x53, 0, 0);
  t.Transfer(f.data(), 4);
  return f[3];
}

uint8_t ReadByte(FtdiTransport& t, unsigned address) {
  std::vector<uint8_t> f = Frame(0x20, uint8_t(address >> 8), uint8_t(address), 0);
  t.Transfer(f.data(), 4);
  return f[3];
}

// Writes a byte and reads it back after the write cycle, as a byte write does.
uint8_t WriteByte(FtdiTransport& t, unsigned address, uint8_t value) {
  std::vector<uint8_t> f = Frame(0x40, uint8_t(address >> 8), uint8_t(address), value);
  t.Send(f.data(), 4);
  t.Wait(500);
  return ReadByte(t, address);
}

void Erase(FtdiTransport& t) {
  std::vector<uint8_t> f = Frame(0xAC, 0x80, 0, 0);
  t.Send(f.data(), 4);
  t.Wait(510000);
}

TEST_F(FtdiShim, IdentifiesErasesWritesAndReadsAnFt232r) {
  FtdiTransport t(First(), FtdiDefaultPins(), 12000, false);
  ASSERT_EQ(Connect(t), 0x69);
  uint8_t signature[3];
  for (uint8_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> f = Frame(0x28, i, 0, 0);
    t.Transfer(f.data(), 4);
    signature[i] = f[3];
  }
  EXPECT_EQ(signature[0], 0x1E);
  EXPECT_EQ(signature[1], 0x52);
  EXPECT_EQ(signature[2], 0x06);
  Erase(t);
  for (unsigned a = 0; a < 16; ++a) EXPECT_EQ(WriteByte(t, 0x100 + a, uint8_t(a * 17)), a * 17);
  // A page read: 2 command bytes, then the 256 bytes of page 1.
  std::vector<uint8_t> page(258, 0);
  page[0] = 0x30;
  page[1] = 0x01;
  t.Transfer(page.data(), 258);
  for (unsigned a = 0; a < 256; ++a) {
    EXPECT_EQ(page[2 + a], a < 16 ? a * 17 : 0xFF) << a;
  }
  testing::internal::CaptureStdout();
  t.Off();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reset pin released\n");
  // Released: the lines are the serial port's (TXD, RTS# and DTR# driven),
  // and DTR# holds RST low at the chip.
  EXPECT_EQ(kestrel_ftdi_shim_mask(), 0x15u);
  EXPECT_EQ(kestrel_ftdi_shim_chip_pins() & PIN_RST, 0u);
  const SimState after = ReadState();
  EXPECT_EQ(after.flash[0x100 + 5], 85);
  EXPECT_EQ(after.flash[0x110], 0xFF);
}

TEST_F(FtdiShim, AWrittenByteAndItsCheckShareOneRoundTripOnAHighSpeedChip) {
  setenv("KESTREL_FTDI_DEVICES", "0403:6014:HS0001", 1);
  FtdiTransport t(First(), FtdiDefaultPins(), 12000, false);
  ASSERT_EQ(Connect(t), 0x69);
  Erase(t);
  const unsigned long before = t.RoundTrips();
  for (unsigned a = 0; a < 32; ++a) ASSERT_EQ(WriteByte(t, a, uint8_t(0x40 + a)), 0x40 + a);
  EXPECT_EQ(t.RoundTrips() - before, 32u);
  t.Off();
}

TEST_F(FtdiShim, ChecksAskedForLaterShareTheRoundTripsOfABatch) {
  FtdiTransport t(First(), FtdiDefaultPins(), 12000, false);
  ASSERT_EQ(Connect(t), 0x69);
  Erase(t);
  const unsigned long before = t.RoundTrips();
  // The check frames stay in place until the answers have come.
  std::vector<std::vector<uint8_t>> checks(64);
  for (unsigned a = 0; a < 64; ++a) {
    std::vector<uint8_t> f = Frame(0x40, 0, uint8_t(a), uint8_t(a ^ 0x5A));
    t.Send(f.data(), 4);
    t.Wait(500);
    checks[a] = Frame(0x20, 0, uint8_t(a), 0);
    t.TransferLater(checks[a].data(), 4);
  }
  t.Sync();
  // 64 writes, each with its write cycle and its check, in a few round trips.
  EXPECT_LE(t.RoundTrips() - before, 16u);
  for (unsigned a = 0; a < 64; ++a) EXPECT_EQ(checks[a][3], a ^ 0x5A) << a;
  t.Off();
  EXPECT_EQ(ReadState().flash[7], 7 ^ 0x5A);
}

TEST_F(FtdiShim, PaceGivesTheBitTimeAndARoundTripPerCommand) {
  FtdiTransport t(First(), FtdiDefaultPins(), 12000, false);
  t.On();
  const TransportPace pace = t.Pace();
  // At -o12000 a full-speed chip runs 1 M pin states a second: a bit is two
  // states, 2 us; a command whose answer is read is 32 bits and a round trip.
  // The states' rate is measured too: where it reads faster (a loaded
  // machine's measure may), the bits are shorter, never longer.
  const uint64_t bits_us = uint64_t(24) * pace.bit_cycles * 1000 / pace.cycles_per_ms;
  EXPECT_GT(bits_us, 0u);
  EXPECT_LE(bits_us, 48u);
  const uint64_t command_us = uint64_t(pace.command_cycles) * 1000 / pace.cycles_per_ms;
  EXPECT_GE(command_us, 1000u) << "a round trip";
  EXPECT_LE(command_us, 1064u);
  EXPECT_EQ(pace.clock_khz, 0u);
  // A second's wait in microseconds times the cycles of a millisecond fits
  // the chip layer's 32-bit arithmetic.
  EXPECT_LE(uint64_t(1000000) * pace.cycles_per_ms, uint64_t(UINT32_MAX));
  t.Off();
}

TEST_F(FtdiShim, GeneratesTheChipsClockOnXtal) {
  SimState state;
  state.crystal_khz = 0;
  WriteState(state);
  FtdiTransport t(First(), FtdiDefaultPins(), 0, false);
  ASSERT_EQ(Connect(t), 0x69);
  EXPECT_GT(t.Pace().clock_khz, 0u);
  Erase(t);
  for (unsigned a = 0; a < 4; ++a) EXPECT_EQ(WriteByte(t, a, uint8_t(0x5A + a)), 0x5A + a);
  t.Off();
  EXPECT_EQ(ReadState().flash[3], 0x5D);
}

// With the clock generated a reset pulse runs the clock through it: a long
// one (100 ms, more states than the buffer of a round trip holds) goes out whole
// and the chip answers after it.
TEST_F(FtdiShim, ALongResetPulseOnTheGeneratedClock) {
  SimState state;
  state.crystal_khz = 0;
  WriteState(state);
  FtdiTransport t(First(), FtdiDefaultPins(), 0, false);
  ASSERT_EQ(Connect(t), 0x69);
  t.ResetPulse(100000);
  t.Wait(1000);
  std::vector<uint8_t> f = Frame(0xAC, 0x53, 0, 0);
  t.Transfer(f.data(), 4);
  EXPECT_EQ(f[3], 0x69);
  EXPECT_EQ(ReadByte(t, 0), 0xFF);
  t.Off();
}

// A crystal far slower than -o says gets phases too short for it: slower
// than the measure of the pin rate can make them where it reads fast (a
// loaded host), up to the rate's cap.
TEST_F(FtdiShim, SckPhasesFollowTheOscillatorGiven) {
  struct {
    unsigned crystal_khz;  // the board's
    unsigned osc_khz;      // -o
    bool connects;
  } const cases[] = {{800, 800, true}, {3580, 3580, true}, {100, 12000, false}};
  for (const auto& c : cases) {
    SimState state;
    state.crystal_khz = c.crystal_khz;
    WriteState(state);
    FtdiTransport t(First(), FtdiDefaultPins(), c.osc_khz, false);
    EXPECT_EQ(Connect(t) == 0x69, c.connects) << c.crystal_khz << " kHz, -o" << c.osc_khz;
    if (c.connects) {
      EXPECT_EQ(ReadByte(t, 0), 0xFF);
    }
    t.Off();
  }
}

TEST_F(FtdiShim, PinStatesFasterThanAskedStillGiveFullSckPhases) {
  // A chip whose states run 5 times faster than its baud rate says (20
  // times the value given, where libftdi's documented clock is 4 times): at
  // the asked rate each phase would be 1.6 clocks of an 800 kHz crystal. A
  // short latency, as on a chip whose states are this fast.
  setenv("KESTREL_FTDI_CLOCK_FACTOR", "20", 1);
  setenv("KESTREL_FTDI_LATENCY_US", "100", 1);
  SimState state;
  state.crystal_khz = 800;
  WriteState(state);
  FtdiTransport t(First(), FtdiDefaultPins(), 800, false);
  ASSERT_EQ(Connect(t), 0x69);
  Erase(t);
  for (unsigned a = 0; a < 8; ++a) EXPECT_EQ(WriteByte(t, a, uint8_t(0xC3 ^ a)), 0xC3 ^ a);
  t.Off();
}

struct WiringCase {
  const char* name;
  const char* wiring;  // how the simulated board is wired
  const char* map;     // the pin-map file; empty: the default wiring
  bool rst_inverted;   // -ar
  bool connects;
};

TEST_F(FtdiShim, WiringPolarityAndPinMaps) {
  const WiringCase cases[] = {
      {"inverted RST with -ar", "SCK=0,MISO=1,MOSI=2,RST=~4", "", true, true},
      {"inverted RST without -ar", "SCK=0,MISO=1,MOSI=2,RST=~4", "", false, false},
      {"a map with the serial names", "SCK=7,MISO=6,MOSI=5,RST=3",
       "SCK=RI\nMISO=DCD\nMOSI=DSR\nRESET=CTS\n", false, true},
      {"a map that does not match the board", "SCK=7,MISO=6,MOSI=5,RST=3", "", false, false},
  };
  for (const WiringCase& c : cases) {
    setenv("KESTREL_FTDI_WIRING", c.wiring, 1);
    BitbangPins pins = FtdiDefaultPins();
    std::string name, error;
    if (*c.map) {
      ASSERT_TRUE(ParseFtdiMap(c.map, &pins, &name, &error)) << error;
    }
    FtdiTransport t(First(), pins, 12000, c.rst_inverted);
    EXPECT_EQ(Connect(t) == 0x69, c.connects) << c.name;
    t.Off();
  }
}

// Out of bit-bang mode an FT232R drives TXD high and DTR# and RTS# from its
// modem-control state (DTR# and RTS# high unless set): the release sets the
// one that RST is on so that the target's RST stays inactive, and the run's
// program starts.
TEST_F(FtdiShim, TheReleasedChipHoldsRstInactiveOnItsSerialPortLine) {
  const WiringCase cases[] = {
      {"RST on DTR#", "SCK=0,MISO=1,MOSI=2,RST=4", "", false, true},
      {"RST on DTR# through an inverter, -ar", "SCK=0,MISO=1,MOSI=2,RST=~4", "", true, true},
      {"RST on RTS#", "SCK=0,MISO=1,MOSI=5,RST=2", "SCK=D0\nMISO=D1\nMOSI=D5\nRESET=D2\n", false,
       true},
      {"RST on CTS#, an input", "SCK=0,MISO=1,MOSI=2,RST=3", "SCK=D0\nMISO=D1\nMOSI=D2\nRESET=D3\n",
       false, true},
  };
  for (const WiringCase& c : cases) {
    setenv("KESTREL_FTDI_WIRING", c.wiring, 1);
    BitbangPins pins = FtdiDefaultPins();
    std::string name, error;
    if (*c.map) {
      ASSERT_TRUE(ParseFtdiMap(c.map, &pins, &name, &error)) << error;
    }
    FtdiTransport t(First(), pins, 12000, c.rst_inverted);
    ASSERT_EQ(Connect(t), 0x69) << c.name;
    testing::internal::CaptureStdout();
    t.Off();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kestrel_ftdi_shim_chip_pins() & PIN_RST, 0u)
        << c.name << ": RST active after the run";
  }
}

// The stand-in answers libftdi's own calls as libftdi does: the IDs of a
// description text as C numbers, and the baud rates that the chip's
// divisors make within 5 % (4 times the value given in bit-bang mode).
TEST_F(FtdiShim, TheStandInTakesWhatLibftdiTakes) {
  setenv("KESTREL_FTDI_DEVICES", "0403:6001:A1,0403:6014:B2", 1);
  struct OpenCase {
    const char* text;
    int result;
  };
  const OpenCase opens[] = {
      {"i:0x0403:0x6001", 0},     {"i:1027:24577", 0},   {"i:0x403:0x6014:0", 0},
      {"s:0x0403:0x6014:B2", 0},  {"i:0403:0x6001", -3}, {"i:0x0403:0x6001:1", -3},
      {"s:0x0403:0x6001:B2", -3}, {"d:1/2", 0},          {"i:0x0403", -11},
      {"i:0x0403:0x6001:x", -11}, {"x:1", -11},
  };
  for (const OpenCase& c : opens) {
    ftdi_context* ftdi = ftdi_new();
    EXPECT_EQ(ftdi_usb_open_string(ftdi, c.text), c.result) << c.text;
    ftdi_free(ftdi);
  }
  struct BaudCase {
    bool bitbang;
    int baud;
    int result;
  };
  const BaudCase bauds[] = {
      {true, 15625, 0}, {true, 750000, 0},   {true, 600000, -1},   {true, 46, 0},
      {true, 0, -1},    {false, 3000000, 0}, {false, 2400000, -1}, {false, 9600, 0},
  };
  for (const BaudCase& c : bauds) {
    ftdi_context* ftdi = ftdi_new();
    ASSERT_EQ(ftdi_usb_open_string(ftdi, "i:0x0403:0x6001"), 0);
    if (c.bitbang) {
      ASSERT_EQ(ftdi_set_bitmode(ftdi, 0x15, BITMODE_SYNCBB), 0);
    }
    EXPECT_EQ(ftdi_set_baudrate(ftdi, c.baud), c.result)
        << c.baud << (c.bitbang ? " in bit-bang mode" : "");
    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
  }
}

struct FailureCase {
  const char* name;
  std::vector<std::string> env;
  const char* device;      // --ftdi=DEVICE
  const char* output;      // the start of what the run prints
  bool unplugged = false;  // the chip is unplugged after the erase
};

TEST_F(FtdiShim, FailuresEndTheRunWithExitCode70AndSayWhatToDo) {
  const FailureCase cases[] = {
      {"no chip",
       {"KESTREL_FTDI_DEVICES="},
       "",
       "No FTDI chip found (looked for 0403:6001, 0403:6010, 0403:6011, 0403:6014 and "
       "0403:6015): is it plugged in?\n"},
      {"two chips, none named",
       {"KESTREL_FTDI_DEVICES=0403:6001:AAA,0403:6010:BBB"},
       "",
       "2 FTDI chips found; name one with --ftdi=SERIAL or --ftdi=i:VID:PID:INDEX:\n"
       "  i:0x0403:0x6001:0  serial AAA  FT232R USB UART\n"
       "  i:0x0403:0x6010:0  serial BBB  Dual RS232-HS\n"},
      {"a serial number not on the bus",
       {},
       "NOPE",
       "No FTDI chip with serial number NOPE found\n"},
      {"a description not on the bus",
       {},
       "i:0x0403:0x6014",
       "No FTDI chip found as i:0x0403:0x6014\n"},
      {"permission denied",
       {"KESTREL_FTDI_FAIL=access"},
       "s:0x0403:0x6001:KS000001",
       "Can't open FTDI chip s:0x0403:0x6001:KS000001: libusb_open() failed\nPermission denied? "
       "Install the udev rule that the README gives (/etc/udev/rules.d/60-kestrel-ftdi.rules)"},
      {"permission denied, a serial number named",
       {"KESTREL_FTDI_FAIL=access"},
       "KS000001",
       "Can't read the serial number of FTDI chip i:0x0403:0x6001:0: libusb_open() failed\n"
       "Permission denied? Install the udev rule"},
      {"held by the serial driver",
       {"KESTREL_FTDI_FAIL=claim"},
       "",
       "Can't open FTDI chip i:0x0403:0x6001:0 serial KS000001: unable to claim usb device. Make "
       "sure the default FTDI driver is not in use\nThe kernel's serial driver (ftdi_sio) holds "
       "the chip"},
      {"unplugged in the middle",
       {},
       "",
       "FTDI chip i:0x0403:0x6001:0 serial KS000001: writing pin states failed: was it "
       "unplugged?\n",
       true},
  };
  for (const FailureCase& c : cases) {
    ChildOptions options;
    options.env = c.env;
    const ChildResult result = RunChild(
        [&] {
          FtdiSelection selection;
          std::string error;
          if (!ParseFtdiDevice(c.device, &selection, &error)) abort();
          FtdiTransport t(selection, FtdiDefaultPins(), 12000, false);
          Connect(t);
          Erase(t);
          if (c.unplugged) kestrel_ftdi_shim_unplug();
          for (unsigned a = 0; a < 64; ++a) WriteByte(t, a, 0);
          printf("not stopped\n");
        },
        options);
    EXPECT_EQ(result.status, 70) << c.name << "\n" << result.out;
    EXPECT_EQ(result.out.substr(0, strlen(c.output)), c.output) << c.name;
  }
}

TEST_F(FtdiShim, AChipUnpluggedMidWriteIsReleasedWithoutASecondError) {
  FtdiTransport t(First(), FtdiDefaultPins(), 12000, false);
  ASSERT_EQ(Connect(t), 0x69);
  Erase(t);
  kestrel_ftdi_shim_unplug();
  try {
    for (unsigned a = 0; a < 64; ++a) WriteByte(t, a, 0);
    FAIL() << "the writes went on after the chip was gone";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, 70);
    EXPECT_NE(error.text.find("was it unplugged?"), std::string::npos) << error.text;
  }
  // The release that the run's end calls tells no second error, and claims
  // no release of lines that it could not reach: the run has failed already.
  testing::internal::CaptureStdout();
  try {
    t.Off();
    ADD_FAILURE() << "the lines of a chip that is gone were taken as released";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, 70);
    EXPECT_EQ(error.text, "");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FtdiShim, ChoosesTheNamedChipAmongSeveral) {
  setenv("KESTREL_FTDI_DEVICES", "0403:6001:AAA,0403:6001:BBB", 1);
  for (const char* device : {"BBB", "s:0x0403:0x6001:BBB", "i:0x0403:0x6001:1", "d:1/2"}) {
    FtdiSelection selection;
    std::string error;
    ASSERT_TRUE(ParseFtdiDevice(device, &selection, &error)) << error;
    FtdiTransport t(selection, FtdiDefaultPins(), 12000, false);
    EXPECT_EQ(Connect(t), 0x69) << device;
    t.Off();
  }
}

}  // namespace
