// kestrel's ppdev backend end to end: /dev/parport0 is served by the preload
// shim from a simulated target kept in a state file.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

RunOptions ShimOptions(const TempDir& dir) {
  RunOptions options;
  options.dir = dir.path();
  options.env = {
      "LD_PRELOAD=" KESTREL_BINARY_DIR "/kestrel_ppdev_shim.so",
      "KESTREL_PPDEV_SIM=" + dir.file("board.sim"),
      // The sanitizer build wants its runtime first; the shim comes before it.
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  return options;
}

RunResult RunOnShim(const TempDir& dir, std::vector<std::string> args) {
  args.push_back("--port=/dev/parport0");
  return RunKestrel(args, ShimOptions(dir));
}

TEST(SimPpdev, ConnectsThroughTheDeviceNode) {
  TempDir dir;
  const RunResult run = RunOnShim(dir, {"+89S52"});
  EXPECT_EQ(AfterCommand(run.out), "Device connected, 89S52 detected\nNot locked\nReset pin released\n")
      << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(ReadFile(dir.file("board.sim")).find("chip = 89S52\ncable = nudap\n"), std::string::npos);
}

TEST(SimPpdev, FindsTheDeviceFromTheBaseAddress) {
  TempDir dir;
  RunOptions options = ShimOptions(dir);
  options.env.push_back("KESTREL_PPDEV_BASE=888");  // 0x378, LPT1
  const RunResult run = RunKestrel({"+89S52", "-p1"}, options);
  EXPECT_EQ(AfterCommand(run.out), "Device connected, 89S52 detected\nNot locked\nReset pin released\n")
      << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(FileExists(dir.file("board.sim"))) << "the run went through the shim's device";
}

TEST(SimPpdev, WritesAndVerifiesTheChipWithFloatingOutputs) {
  TempDir dir;
  WriteFile(dir.file("prog.hex"), ":0400000002000102F7\n:00000001FF\n");
  const RunResult run = RunOnShim(dir, {"+89S52", "-ew", "prog.hex", "-v", "-az"});
  EXPECT_NE(run.out.find("Verifying CODE memory\n done\n passed\nReset pin released\nAdapter disabled\n"),
            std::string::npos)
      << run.out << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(ReadFile(dir.file("board.sim")).find("\n0000: 02 00 01 02 FF"), std::string::npos);
}

TEST(SimPpdev, ControlPinsReachTheCable) {
  TempDir dir;
  WriteFile(dir.file("board.sim"), "cable = byteblaster-ii\n");
  const RunResult run = RunOnShim(dir, {"+89S52", "-ab"});
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89S52 detected\nNot locked\nReset pin released\nAdapter disabled\n")
      << run.err;
  EXPECT_EQ(run.status, 0);
}

TEST(SimPpdev, PortWithoutDirectionBitRefusesMinusAz) {
  TempDir dir;
  WriteFile(dir.file("board.sim"), "fault = no-direction-bit\n");
  const RunResult run = RunOnShim(dir, {"+89S52", "-az"});
  EXPECT_EQ(AfterCommand(run.out), "Can't control LPT data direction bit (required for -AZ)\n");
  EXPECT_EQ(run.status, 70);
}

}  // namespace
