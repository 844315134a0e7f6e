// The device table and the accessors that tell the rest of the program which
// chip is in use.
#include <gtest/gtest.h>

#include <string>

#include "adapter/lpttransport.h"
#include "common/avr.h"
#include "base/settings.h"
#include "tests/support/recording_port.h"

namespace {

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_id = -1;
    chip_name = "89S52";
    erase_counter_on = false;
  }
};

TEST_F(Devices, FindDeviceMatchesExactNamesOnly) {
  EXPECT_EQ(FindDevice("89S51"), 0);
  EXPECT_EQ(FindDevice("89LS51"), 1);
  EXPECT_EQ(FindDevice("89S52"), 2);
  EXPECT_EQ(FindDevice("89LS52"), 3);
  EXPECT_EQ(FindDevice("89s52"), -1);
  EXPECT_EQ(FindDevice("89S5"), -1);
  EXPECT_EQ(FindDevice("AT89S52"), -1);
}

TEST_F(Devices, DeviceNameOfUnknownChip) {
  EXPECT_STREQ(DeviceName(-1), "unknown");
  EXPECT_STREQ(DeviceName(1), "89LS51");
}

TEST_F(Devices, SizesAndCounterAddress) {
  struct Case {
    const char* chip;
    bool counter;
    int code, data, counter_address;
  } cases[] = {
      {"89S51", false, 4096, 0, 4096},  {"89S51", true, 4096, 0, 4094},
      {"89LS51", true, 4096, 0, 4094},  {"89S52", false, 8192, 0, 8192},
      {"89S52", true, 8192, 0, 8190},   {"89LS52", false, 8192, 0, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.counter ? " with the erase counter" : ""));
    chip_name = c.chip;
    erase_counter_on = c.counter;
    EXPECT_EQ(CodeSize(), c.code);
    EXPECT_EQ(DataSize(), c.data);
    EXPECT_EQ(CounterAddress(), c.counter_address);
  }
}

TEST_F(Devices, UnrecognisedChipWorksAsTheRequestedOne) {
  chip_name = "89LS52";
  MatchSignature(0xFFFFFF);
  EXPECT_EQ(dev_id, -1);
  EXPECT_EQ(CurrentDevice(), &device_table[3]);
  EXPECT_EQ(CodeSize(), 8192);
}

TEST_F(Devices, MatchSignature) {
  struct Case {
    uint32_t id;
    int expected;
  } cases[] = {{0x1E5106, 0}, {0x1E6106, 1}, {0x1E5206, 2}, {0x1E6206, 3},
               {0x000102, -1}, {0xFFFFFF, -1}, {0x000000, -1}};
  for (const Case& c : cases) {
    for (const char* name : {"89S51", "89S52"}) {
      chip_name = name;
      MatchSignature(c.id);
      EXPECT_EQ(dev_id, c.expected) << std::hex << c.id << " with +" << name;
    }
  }
}

TEST_F(Devices, SetupDeviceTimesScalesByTheDelayFactor) {
  struct Case {
    int factor;
    int32_t erase, write_s, write_ls;
  } cases[] = {{2, 600000, 1000, 2000},  {3, 900000, 1500, 3000},   {4, 1200000, 2000, 4000},
               {6, 1800000, 3000, 6000}, {8, 2400000, 4000, 8000}, {10, 3000000, 5000, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor));
    for (int id = 0; id < 4; ++id) {
      dev_id = id;
      SetupDeviceTimes(c.factor);
      SetupDeviceTimes(c.factor);  // a second call starts again from the table
      EXPECT_EQ(erase_wait_us, c.erase);
      EXPECT_EQ(write_wait_us, id == 1 || id == 3 ? c.write_ls : c.write_s);
      EXPECT_EQ(poll_time_us, 0);
      EXPECT_FALSE(page_mode);
      EXPECT_EQ(memory_table[CODE_MEMORY].write_byte, PolledWrite);
      EXPECT_EQ(memory_table[DATA_MEMORY].write_byte, PolledWrite);
    }
  }
}

TEST_F(Devices, WriteCycleIs64ChipClocksPlus400usScaledLikeTheDeviceTimes) {
  struct Case {
    int osc_khz;  // 0: the clock generated on XTAL, two port writes a period
    int factor;
    int32_t cycle_us;
  } cases[] = {{12000, 2, 406}, {800, 2, 480}, {3000, 2, 422}, {0, 2, 528}, {12000, 4, 812},
               {800, 3, 720}};
  for (const Case& c : cases) {
    osc_khz = c.osc_khz;
    // The cable generates the clock at the default rate of 1000 writes per ms.
    RecordingPort port;
    const auto cable = OpenCable(port, {.osc_khz = c.osc_khz});
    current_transport = cable.get();
    SetupDeviceTimes(c.factor);
    current_transport = nullptr;
    EXPECT_EQ(write_cycle_us, c.cycle_us) << "-o" << c.osc_khz << ", factor " << c.factor;
  }
  osc_khz = 800;
}

TEST_F(Devices, PageWriteOptionTurnsOnPageModeOf256Bytes) {
  page_write = true;
  testing::internal::CaptureStdout();
  SetupDeviceTimes(2);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(page_mode);
  EXPECT_EQ(page_mask, 0xFF);
  EXPECT_EQ(memory_table[CODE_MEMORY].write_byte, PagedWrite);
  EXPECT_EQ(memory_table[DATA_MEMORY].write_byte, PolledWrite);
  page_write = false;
  SetupDeviceTimes(2);
  EXPECT_FALSE(page_mode);
  EXPECT_EQ(memory_table[CODE_MEMORY].write_byte, PolledWrite);
}

TEST_F(Devices, SetupDeviceTimesPrintsNothingInByteMode) {
  chip_name = "89LS51";
  testing::internal::CaptureStdout();
  SetupDeviceTimes(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(erase_wait_us, 900000);
  EXPECT_EQ(write_wait_us, 3000);
}

TEST_F(Devices, MemoryTitles) {
  EXPECT_STREQ(memory_table[CODE_MEMORY].title, "CODE memory");
  EXPECT_STREQ(memory_table[DATA_MEMORY].title, "DATA memory");
}

}  // namespace
