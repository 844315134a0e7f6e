// The USBasp transport through the stand-in libusb-1.0, which this test is
// linked with ahead of the real library: each chip command as one TRANSMIT
// request clocked into the simulated chip at the firmware's SCK, and what the
// firmware does with the lines around it. Each test first makes sure that the
// stand-in serves libusb's functions, and skips otherwise, so that no real
// USB device is ever opened.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/messages.h"
#include "sim/simchip.h"
#include "sim/simstate.h"
#include "tests/support/child_process.h"
#include "tests/support/no_usbasp.h"
#include "tests/support/stand_in_check.h"
#include "transport/usbasptransport.h"

extern "C" unsigned kestrel_usbasp_shim_sck_code();
extern "C" int kestrel_usbasp_shim_connected();
extern "C" unsigned kestrel_usbasp_shim_chip_pins();
extern "C" long kestrel_usbasp_shim_transfers();

namespace {

// The stand-in, and not the real library, answers libusb_init.
std::string StandInMissing() {
  return ::StandInMissing(reinterpret_cast<void*>(&libusb_init), "libusb_init",
                          "kestrel_usbasp_shim");
}

class UsbaspShim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = StandInMissing();
    if (!missing.empty()) GTEST_SKIP() << "the stand-in libusb-1.0 is not in use: " << missing;
    SkipUnlessNoUsbasp();
    for (const char* name : {"KESTREL_USBASP_BOARDS", "KESTREL_USBASP_FAIL",
                             "KESTREL_USBASP_CRYSTAL_MHZ", "KESTREL_USBASP_TRANSFER_US"}) {
      unsetenv(name);
    }
    // The tests count transfers, not time.
    setenv("KESTREL_USBASP_TRANSFER_US", "0", 1);
    state_path_ = scratch_.file("chip.txt");
    setenv("KESTREL_USBASP_SIM", state_path_.c_str(), 1);
    Board(12000);
  }

  void Board(unsigned crystal_khz) {
    SimState state;
    state.crystal_khz = crystal_khz;
    std::ofstream(state_path_) << SimFormatState(state);
  }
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

// A read command as the chip layer sends it: its answer in the fourth byte.
uint8_t ReadByte(UsbaspTransport& t, unsigned address) {
  const uint8_t command[4] = {0x20, uint8_t(address >> 8), uint8_t(address), 0};
  uint8_t answer = 0;
  t.Command(command, 4, &answer, 1);
  return answer;
}

// Each command is one transfer: the enable's echo, the
// signature, an erase, byte writes read back after the write cycle. The
// AT89-capable firmware keeps RST high after DISCONNECT, and the run says so.
TEST_F(UsbaspShim, EachCommandIsOneTransmit) {
  UsbaspTransport t("", 12000);
  t.On();
  EXPECT_EQ(kestrel_usbasp_shim_sck_code(), 10u);  // 375 kHz: 750 kHz is 1/16 of 12 MHz
  EXPECT_TRUE(kestrel_usbasp_shim_connected());
  uint8_t enable[4] = {0xAC, 0x53, 0x00, 0x00};
  long before = kestrel_usbasp_shim_transfers();
  t.Command(enable, 4, enable, 4);
  EXPECT_EQ(enable[3], 0x69);
  uint8_t signature[3];
  for (uint8_t i = 0; i < 3; ++i) {
    const uint8_t command[4] = {0x28, i, 0, 0};
    t.Command(command, 4, &signature[i], 1);
  }
  EXPECT_EQ(signature[0], 0x1E);
  EXPECT_EQ(signature[1], 0x52);
  EXPECT_EQ(signature[2], 0x06);
  EXPECT_EQ(kestrel_usbasp_shim_transfers() - before, 4);
  const uint8_t erase[4] = {0xAC, 0x80, 0, 0};
  t.Command(erase, 4, nullptr, 0);
  t.Wait(510000);
  before = kestrel_usbasp_shim_transfers();
  for (unsigned a = 0; a < 8; ++a) {
    const uint8_t write[4] = {0x40, 0x01, uint8_t(a), uint8_t(a * 29)};
    t.Command(write, 4, nullptr, 0);
    t.Wait(500);
    EXPECT_EQ(ReadByte(t, 0x100 + a), uint8_t(a * 29)) << a;
  }
  EXPECT_EQ(kestrel_usbasp_shim_transfers() - before, 16);
  testing::internal::CaptureStdout();
  t.Off();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Note: this USBasp's firmware (1.11) keeps RST high after the run: the target's "
            "program starts once the USBasp is unplugged\n");
  EXPECT_FALSE(kestrel_usbasp_shim_connected());
  EXPECT_EQ(kestrel_usbasp_shim_chip_pins(), unsigned(PIN_RST));
  const SimState state = ReadState();
  for (unsigned a = 0; a < 8; ++a) EXPECT_EQ(state.flash[0x100 + a], uint8_t(a * 29)) << a;
  EXPECT_EQ(state.flash[0x108], 0xFF);
}

// The firmware tries the SCK it was given first; on a crystal slower than -o
// that SCK reaches the chip as garbage, and the firmware walks down to the
// first setting the chip answers at.
TEST_F(UsbaspShim, TheFirmwareSlowsDownWhereTheSckIsTooFastForTheCrystal) {
  Board(3000);
  UsbaspTransport t("", 12000);
  t.On();
  EXPECT_EQ(kestrel_usbasp_shim_sck_code(), 9u);  // 187.5 kHz: 16 clocks of 3 MHz per bit
  EXPECT_EQ(ReadByte(t, 0), 0xFF);
  testing::internal::CaptureStdout();
  t.Off();
  testing::internal::GetCapturedStdout();
}

// The stock firmware keeps RST low: the enable fails, and the board is
// refused and disconnected before any command reaches the chip.
TEST_F(UsbaspShim, TheStockFirmwareIsRefusedAndDisconnected) {
  setenv("KESTREL_USBASP_BOARDS", "stock", 1);
  {
    UsbaspTransport t("", 12000);
    try {
      t.On();
      ADD_FAILURE() << "the stock firmware was taken";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code, EXIT_SETTINGS);
      EXPECT_EQ(error.text,
                "this USBasp's firmware cannot program AT89S chips (it drives RST for AVR parts): "
                "flash a firmware with AT89S support, see the README\n");
    }
  }
  EXPECT_FALSE(kestrel_usbasp_shim_connected());
  EXPECT_EQ(kestrel_usbasp_shim_transfers(), 5);  // capabilities, SCK, connect, enable, disconnect
}

// A board unplugged mid-run ends it with exit code 70; the release then
// claims nothing and sends nothing more.
TEST_F(UsbaspShim, ABoardUnpluggedEndsTheRun) {
  setenv("KESTREL_USBASP_FAIL", "transfer:6", 1);
  UsbaspTransport t("", 12000);
  t.On();
  EXPECT_EQ(ReadByte(t, 0), 0xFF);
  try {
    ReadByte(t, 1);
    ADD_FAILURE() << "the transfer did not fail";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, EXIT_SETTINGS);
    EXPECT_EQ(error.text,
              "USBasp bus 001 device 002 serial 0000: transmit failed: No such device (it may "
              "have been disconnected): was it unplugged?\n");
  }
  testing::internal::CaptureStdout();
  EXPECT_THROW(t.Off(), RunError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(kestrel_usbasp_shim_transfers(), 6);
}

}  // namespace
