// The port's own speed. Waits are made of port writes counted at one write
// per microsecond; on a port that writes faster they are stretched to real
// time by the port's clock, and the SCK phases are counted at the rate that
// the port measured when it was opened, so that no phase is shorter than the
// chip needs.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace {

const char prog_hex[] = ":0400000001020304F2\n:00000001FF\n";

TEST(PortSpeed, PortTenTimesFasterThanAssumedStillErasesAndWrites) {
  TempDir dir;
  WriteFile(dir.file("chip.txt"), "chip = 89S52\nport_ns = 100\n");
  WriteFile(dir.file("prog.hex"), prog_hex);
  RunOptions options;
  options.dir = dir.path();
  const RunResult run =
      RunKestrel({"+89S52", "--sim=chip.txt", "-e", "-w", "-v", "prog.hex"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string out = AfterCommand(run.out);
  // The chip answers again after the erase wait, and after each write wait.
  EXPECT_EQ(out.find("not recognised"), std::string::npos) << out;
  EXPECT_NE(out.find("Device erased\nDevice connected, 89S52 detected\n"), std::string::npos)
      << out;
  EXPECT_NE(ReadFile(dir.file("chip.txt")).find("0000: 01 02 03 04 FF"), std::string::npos);
}

// Every port speed with every crystal, kestrel told the crystal with -o:
// the SCK phases hold 8 of the chip's clocks however fast the port writes.
TEST(PortSpeed, EveryPortSpeedWithEveryCrystalConnectsProgramsAndVerifies) {
  const unsigned port_ns[] = {50, 100, 250, 500};
  const unsigned crystal_mhz[] = {1, 3, 12, 24};
  for (const unsigned ns : port_ns) {
    for (const unsigned mhz : crystal_mhz) {
      const std::string name = "port_ns " + std::to_string(ns) + ", " + std::to_string(mhz) +
                               " MHz crystal, -o" + std::to_string(mhz) + "MHz";
      TempDir dir;
      WriteFile(dir.file("chip.txt"), "chip = 89S52\ncrystal_khz = " + std::to_string(mhz * 1000) +
                                          "\nport_ns = " + std::to_string(ns) + "\n");
      WriteFile(dir.file("prog.hex"), prog_hex);
      RunOptions options;
      options.dir = dir.path();
      const RunResult run = RunKestrel(
          {"+89S52", "--sim=chip.txt", "-o" + std::to_string(mhz) + "MHz", "-w", "prog.hex", "-v"},
          options);
      EXPECT_EQ(AfterCommand(run.out),
                "Device connected, 89S52 detected\nNot locked\nProgramming CODE memory\n done\n"
                "Verifying CODE memory\n done\n passed\nReset pin released\n")
          << name;
      EXPECT_EQ(run.status, 0) << name;
      EXPECT_NE(ReadFile(dir.file("chip.txt")).find("0000: 01 02 03 04 FF"), std::string::npos)
          << name;
    }
  }
}

// The trace tells the measured rate, and the phases that come of it: at
// 100 ns a write, 8 periods of the default 800 kHz take 100 writes.
TEST(PortSpeed, TraceShowsTheMeasuredRateAndTheSckPhasesItGives) {
  TempDir dir;
  WriteFile(dir.file("chip.txt"), "chip = 89S52\nport_ns = 100\n");
  RunOptions options;
  options.dir = dir.path();
  const RunResult run = RunKestrel({"+89S52", "--sim=chip.txt", "-%"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string out = AfterCommand(run.out);
  EXPECT_EQ(out.substr(0, out.find("\t% Reset\n")),
            "\t% LPT port: the simulated target (--sim)\n"
            "\t% LPT data writes measured at 10000 cycles per 1mS (100 ns each)\n"
            "\t% LPT base port 0x278\n"
            "\t% assume that LPT data writes not faster then 1uS\n"
            "\t% LPT writes faster: timing uses the measured 10000 cycles per 1mS\n"
            "\t% NUDAP mode\n"
            "\t% osc = 800kHz -> setup=100, hold=100,99\n");
}

// A forced rate that is slower than the port still gives way to the port's.
TEST(PortSpeed, ForcedRateSlowerThanThePortGivesWayToTheMeasuredOne) {
  TempDir dir;
  WriteFile(dir.file("chip.txt"), "chip = 89S52\nport_ns = 250\ncrystal_khz = 1000\n");
  RunOptions options;
  options.dir = dir.path();
  const RunResult run = RunKestrel({"+89S52", "--sim=chip.txt", "-p2,1", "-o1MHz", "-%"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string out = AfterCommand(run.out);
  EXPECT_NE(out.find("\t% LPT speed forced to 1000 cycles per 1mS\n"
                     "\t% LPT writes faster: timing uses the measured 4000 cycles per 1mS\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("setup=32, hold=32,31\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Device connected, 89S52 detected\n"), std::string::npos) << out;
}

}  // namespace
