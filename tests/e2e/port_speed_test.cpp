// Waits are made of port writes counted at one write per microsecond; on a
// port that writes faster they are stretched to real time by the port's
// clock, so that the chip's erase and write times are still met.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

TEST(PortSpeed, PortTenTimesFasterThanAssumedStillErasesAndWrites) {
  TempDir dir;
  WriteFile(dir.file("chip.txt"), "chip = 89S52\nport_ns = 100\n");
  WriteFile(dir.file("prog.hex"), ":0400000001020304F2\n:00000001FF\n");
  RunOptions options;
  options.dir = dir.path();
  const RunResult run = RunKestrel({"+89S52", "--sim=chip.txt", "-e", "-w", "-v", "prog.hex"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string out = AfterCommand(run.out);
  // The chip answers again after the erase wait, and after each write wait.
  EXPECT_EQ(out.find("not recognised"), std::string::npos) << out;
  EXPECT_NE(out.find("Device erased\nDevice connected, 89S52 detected\n"), std::string::npos)
      << out;
  EXPECT_NE(ReadFile(dir.file("chip.txt")).find("0000: 01 02 03 04 FF"), std::string::npos);
}

}  // namespace
