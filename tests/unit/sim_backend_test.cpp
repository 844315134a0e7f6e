// The port backend of the simulated target: --sim and --sim=FILE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/port.h"
#include "platform/simport.h"
#include "base/settings.h"
#include "tests/support/run_error.h"
#include "tests/support/test_files.h"

namespace {

constexpr unsigned BASE = 0x278;

class SimBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    chip_name = "89S52";
    adapter_kind = NUDAP;
    osc_khz = 800;
    power_from_lpt = false;
    sim_enabled = true;
    sim_file = nullptr;
  }
  void TearDown() override {
    sim_file = nullptr;
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }

  // Opens the backend on a state file, closes it and gives the file's text.
  std::string StateAfterRun(const std::string& path) {
    sim_file = path.c_str();
    SimPortOpen(BASE);
    port_backend->close();
    return ReadText(path);
  }

  Scratch scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(SimBackend, InMemoryTargetAnswersAtTheBaseAddress) {
  SimPortOpen(BASE);
  ASSERT_NE(port_backend, nullptr);
  PortWrite(BASE, 0x5A);
  EXPECT_EQ(PortRead(BASE), 0x5A);
  EXPECT_EQ(PortRead(BASE + 2) & 0xC0, 0xC0);
  EXPECT_EQ(PortRead(BASE + 1) & 0x07, 0x07);
  const uint8_t bytes[3] = {1, 2, 3};
  PortWriteBuffer(BASE, bytes, 3);
  EXPECT_EQ(PortClockNs(), 7000u) << "1000 ns for each of seven accesses";
  port_backend->close();  // nothing to write
}

TEST_F(SimBackend, NewFileGetsTheDefaultsOfTheSwitches) {
  const struct {
    int kind;
    int osc;
    bool power;
    const char* chip;
    const char* expected;
  } cases[] = {
      {NUDAP, 800, false, "89S52", "chip = 89S52\ncable = nudap\ncrystal_khz = 12000\nlock = 0\npower = board\n"},
      {MAP_FILE, 0, true, "89LS51", "chip = 89LS51\ncable = nudap\ncrystal_khz = 0\nlock = 0\npower = lpt\n"},
      {BYTEBLASTER, 800, false, "89S51", "cable = byteblaster\n"},
      {STK, 800, false, "89S51", "cable = stk200\n"},
      {ANY_BUFFERED, 800, false, "89S51", "cable = stk200\n"},
      {XILINX, 800, false, "89S51", "cable = xilinx\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    adapter_kind = c.kind;
    osc_khz = c.osc;
    power_from_lpt = c.power;
    chip_name = c.chip;
    const std::string text = StateAfterRun(Path(("new" + std::to_string(n++)).c_str()));
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_NE(text.find("port_ns = 1000\n"), std::string::npos) << text;
  }
}

TEST_F(SimBackend, ExistingFileIsReadAndWrittenBack) {
  const std::string path = Path("board.sim");
  WriteText(path, "chip = 89S51\ncable = stk300\nflash:\n0100: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
  const std::string text = StateAfterRun(path);
  EXPECT_NE(text.find("chip = 89S51\ncable = stk300\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n0100: 00 01 02 03"), std::string::npos) << text;
}

TEST_F(SimBackend, MalformedFileEndsTheRunNamingFileAndLine) {
  const std::string path = Path("bad.sim");
  WriteText(path, "chip = 89S52\ncable = parallel\n");
  sim_file = path.c_str();
  EXPECT_RUN_ERROR(SimPortOpen(BASE), 70,
                   testing::ContainsRegex("Simulated target file .*bad.sim, line 2: unknown cable"));
  EXPECT_EQ(ReadText(path), "chip = 89S52\ncable = parallel\n") << "a file that was not read is kept";
}

}  // namespace
