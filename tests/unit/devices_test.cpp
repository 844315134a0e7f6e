// The device table and the chip object's accessors that tell the rest of the
// program which chip is in use, and the device times derived once.
#include <gtest/gtest.h>

#include <string>

#include "chip/device.h"

namespace {

// A pace of one port write per microsecond, with XTAL generated at two
// writes a period.
const TransportPace kPace = {1000, 4, 768, 500};

ChipSettings Requested(const char* name) {
  ChipSettings settings;
  settings.chip_name = name;
  return settings;
}

TEST(Devices, FindDeviceMatchesExactNamesOnly) {
  EXPECT_EQ(FindDevice("89S51"), 0);
  EXPECT_EQ(FindDevice("89LS51"), 1);
  EXPECT_EQ(FindDevice("89S52"), 2);
  EXPECT_EQ(FindDevice("89LS52"), 3);
  EXPECT_EQ(FindDevice("89s52"), -1);
  EXPECT_EQ(FindDevice("89S5"), -1);
  EXPECT_EQ(FindDevice("AT89S52"), -1);
}

TEST(Devices, DeviceNameOfUnknownChip) {
  EXPECT_STREQ(DeviceName(-1), "unknown");
  EXPECT_STREQ(DeviceName(1), "89LS51");
}

TEST(Devices, SizesAndCounterAddress) {
  struct Case {
    const char* chip;
    bool counter;
    int code, data, counter_address;
  } cases[] = {
      {"89S51", false, 4096, 0, 4096},       {"89S51", true, 4096, 0, 4094},
      {"89LS51", true, 4096, 0, 4094},       {"89S52", false, 8192, 0, 8192},
      {"89S52", true, 8192, 0, 8190},        {"89LS52", false, 8192, 0, 8192},
      {"89S8253", true, 12288, 2048, 12286}, {"89S2051", false, 2048, 0, 2048},
      {"89S4051", false, 4096, 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.counter ? " with the erase counter" : ""));
    ChipSettings settings = Requested(c.chip);
    settings.erase_counter_on = c.counter;
    const Chip chip(settings);
    EXPECT_EQ(CodeSize(chip), c.code);
    EXPECT_EQ(DataSize(chip), c.data);
    EXPECT_EQ(CounterAddress(chip), c.counter_address);
  }
}

TEST(Devices, TheCounterGivesItsBytesBackToTheCode) {
  ChipSettings settings = Requested("89S52");
  settings.erase_counter_on = true;
  Chip chip(settings);
  chip.counter_on = false;
  EXPECT_EQ(CounterAddress(chip), 8192);
}

TEST(Devices, UnrecognisedChipWorksAsTheRequestedOne) {
  Chip chip(Requested("89LS52"));
  MatchSignature(chip, 0xFFFFFF);
  EXPECT_EQ(chip.dev_id, -1);
  EXPECT_EQ(CurrentDevice(chip), &device_table[3]);
  EXPECT_EQ(CodeSize(chip), 8192);
}

TEST(Devices, MatchSignature) {
  struct Case {
    uint32_t id;
    int expected;
  } cases[] = {{0x1E5106, 0},  {0x1E6106, 1},  {0x1E5206, 2}, {0x1E6206, 3},
               {0x000102, -1}, {0xFFFFFF, -1}, {0x000000, -1}};
  for (const Case& c : cases) {
    for (const char* name : {"89S51", "89S52"}) {
      Chip chip(Requested(name));
      chip.dev_id = 1;
      MatchSignature(chip, c.id);
      EXPECT_EQ(chip.dev_id, c.expected) << std::hex << c.id << " with +" << name;
    }
  }
}

// Each chip is matched only by a signature read in its own form; the
// 89S8253 by its two documented bytes (30H, 31H), whatever 32H answers.
TEST(Devices, MatchSignatureInEachForm) {
  const SignatureForm s5x = {false, {0, 1, 2}}, s8253 = {true, {0x30, 0x31, 0x32}},
                      s2051 = {true, {0, 1, 2}};
  struct Case {
    SignatureForm form;
    uint32_t id;
    const char* expected;  // null: none
  } cases[] = {
      {s8253, 0x1E73FF, "89S8253"}, {s8253, 0x1E7300, "89S8253"}, {s8253, 0x1E5206, nullptr},
      {s2051, 0x1E23FF, "89S2051"}, {s2051, 0x1E43FF, "89S4051"}, {s2051, 0x1E73FF, nullptr},
      {s5x, 0x1E23FF, nullptr},     {s5x, 0x1E5206, "89S52"},     {s2051, 0x1E5206, nullptr},
  };
  for (const Case& c : cases) {
    Chip chip(Requested("89S52"));
    MatchSignature(chip, c.id, c.form);
    EXPECT_EQ(chip.dev_id, c.expected ? FindDevice(c.expected) : -1) << std::hex << c.id;
  }
}

TEST(Devices, SetupDeviceTimesScalesByTheDelayFactor) {
  struct Case {
    int factor;
    int32_t erase, write_s, write_ls;
  } cases[] = {{2, 600000, 1000, 2000},  {3, 900000, 1500, 3000},  {4, 1200000, 2000, 4000},
               {6, 1800000, 3000, 6000}, {8, 2400000, 4000, 8000}, {10, 3000000, 5000, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor));
    for (int id = 0; id < 4; ++id) {
      ChipSettings settings = Requested("89S52");
      settings.delay_factor = c.factor;
      Chip chip(settings);
      chip.dev_id = id;
      SetupDeviceTimes(chip, kPace);
      EXPECT_EQ(chip.times.erase_wait_us, c.erase);
      EXPECT_EQ(chip.times.write_wait_us, id == 1 || id == 3 ? c.write_ls : c.write_s);
      EXPECT_EQ(chip.times.poll_time_us, 0);
      EXPECT_FALSE(chip.times.page_mode);
    }
  }
}

TEST(Devices, WriteCycleIs64ChipClocksPlus400usScaledLikeTheDeviceTimes) {
  struct Case {
    int osc_khz;  // 0: the clock that the transport generates on XTAL
    int factor;
    int32_t cycle_us;
  } cases[] = {{12000, 2, 406}, {800, 2, 480},   {3000, 2, 422},
               {0, 2, 528},     {12000, 4, 812}, {800, 3, 720}};
  for (const Case& c : cases) {
    ChipSettings settings = Requested("89S52");
    settings.osc_khz = c.osc_khz;
    settings.delay_factor = c.factor;
    Chip chip(settings);
    SetupDeviceTimes(chip, kPace);
    EXPECT_EQ(chip.times.write_cycle_us, c.cycle_us)
        << "-o" << c.osc_khz << ", factor " << c.factor;
  }
}

TEST(Devices, PageWriteOptionTurnsOnPageModeOf256Bytes) {
  ChipSettings settings = Requested("89S52");
  settings.page_write = true;
  Chip chip(settings);
  testing::internal::CaptureStdout();
  SetupDeviceTimes(chip, kPace);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(chip.times.page_mode);
  EXPECT_EQ(chip.times.page_mask, 0xFF);
}

TEST(Devices, SetupDeviceTimesPrintsNothingInByteMode) {
  ChipSettings settings = Requested("89LS51");
  settings.delay_factor = 3;
  Chip chip(settings);
  testing::internal::CaptureStdout();
  SetupDeviceTimes(chip, kPace);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(chip.times.erase_wait_us, 900000);
  EXPECT_EQ(chip.times.write_wait_us, 3000);
}

TEST(Devices, MemoryTitles) {
  EXPECT_STREQ(MemoryTitle(Memory::code), "CODE memory");
  EXPECT_STREQ(MemoryTitle(Memory::data), "DATA memory");
}

}  // namespace
