// The port backend of the simulated target: --sim and --sim=FILE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/port.h"
#include "platform/simport.h"
#include "tests/support/run_error.h"
#include "tests/support/test_files.h"

namespace {

constexpr unsigned BASE = 0x278;

class SimBackend : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return dir_ + "/" + name; }

  // Opens the backend on a state file, closes it and gives the file's text.
  std::string StateAfterRun(const std::string& path, SimSettings settings) {
    settings.file = path.c_str();
    SimPortOpen(settings, BASE)->Close();
    return ReadText(path);
  }

  const SimSettings settings_ = {.chip = "89S52"};
  Scratch scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(SimBackend, InMemoryTargetAnswersAtTheBaseAddress) {
  const auto port = SimPortOpen(settings_, BASE);
  ASSERT_NE(port, nullptr);
  port->Write(BASE, 0x5A);
  EXPECT_EQ(port->Read(BASE), 0x5A);
  EXPECT_EQ(port->Read(BASE + 2) & 0xC0, 0xC0);
  EXPECT_EQ(port->Read(BASE + 1) & 0x07, 0x07);
  const uint8_t bytes[3] = {1, 2, 3};
  port->WriteBuffer(BASE, bytes, 3);
  EXPECT_EQ(port->ClockNs(), 7000u) << "1000 ns for each of seven accesses";
  port->Close();  // nothing to write
}

TEST_F(SimBackend, NewFileGetsTheDefaultsOfTheSettings) {
  const struct {
    const char* cable;
    bool crystal;
    bool power;
    const char* chip;
    const char* expected;
  } cases[] = {
      {"nudap", true, false, "89S52",
       "chip = 89S52\ncable = nudap\ncrystal_khz = 12000\nlock = 0\npower = board\n"},
      {"nudap", false, true, "89LS51",
       "chip = 89LS51\ncable = nudap\ncrystal_khz = 0\nlock = 0\npower = lpt\n"},
      {"byteblaster", true, false, "89S51", "cable = byteblaster\n"},
      {"stk200", true, false, "89S51", "cable = stk200\n"},
      {"xilinx", true, false, "89S51", "cable = xilinx\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const SimSettings settings = {
        .chip = c.chip, .cable = c.cable, .crystal = c.crystal, .power_from_port = c.power};
    const std::string text = StateAfterRun(Path(("new" + std::to_string(n++)).c_str()), settings);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_NE(text.find("port_ns = 1000\n"), std::string::npos) << text;
  }
}

TEST_F(SimBackend, ExistingFileIsReadAndWrittenBack) {
  const std::string path = Path("board.sim");
  WriteText(path,
            "chip = 89S51\ncable = stk300\nflash:\n0100: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D "
            "0E 0F\n");
  const std::string text = StateAfterRun(path, settings_);
  EXPECT_NE(text.find("chip = 89S51\ncable = stk300\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n0100: 00 01 02 03"), std::string::npos) << text;
}

TEST_F(SimBackend, MalformedFileEndsTheRunNamingFileAndLine) {
  const std::string path = Path("bad.sim");
  WriteText(path, "chip = 89S52\ncable = parallel\n");
  SimSettings settings = settings_;
  settings.file = path.c_str();
  EXPECT_RUN_ERROR(
      SimPortOpen(settings, BASE), 70,
      testing::ContainsRegex("Simulated target file .*bad.sim, line 2: unknown cable"));
  EXPECT_EQ(ReadText(path), "chip = 89S52\ncable = parallel\n")
      << "a file that was not read is kept";
}

}  // namespace
