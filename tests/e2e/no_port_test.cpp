// On a machine without a parallel port the run stops before anything touches
// hardware, and says what to do. Each test first makes sure that no real port
// can be reached: where one can, these runs would open it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/support/no_port.h"

namespace {

TEST(NoPort, RunWithoutAnyPortEndsWithAdviceAndCode70) {
  SKIP_ON_WINDOWS_TARGET("ppdev and direct port I/O (the no-driver message: windows_test)");
  SkipUnlessNoPort();
  const RunResult run = RunKestrel({"+89S52"});
  EXPECT_EQ(run.status, 70);
  EXPECT_TRUE(std::regex_match(
      AfterCommand(run.out),
      std::regex("No LPT port at 0x278: no /dev/parport device has this base address, and "
                 "direct port I/O was refused \\([^)]+\\)\\.\n"
                 "The kernel lists no parallel port: load the parport_pc and ppdev kernel "
                 "modules, join the lp group, or run as root\\.\n"
                 "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, "
                 "--arduino for an Arduino running ArduinoISP, --gpio or --spidev "
                 "for a board's GPIO lines or SPI \\(kestrel --help tells how\\)\\.\n"
                 "Use --sim to run against a simulated target\\.\n")))
      << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(NoPort, NamedBaseIsTheOneReported) {
  SkipUnlessNoPort();
  const RunResult run = RunKestrel({"+89S52", "-p3"});
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(AfterCommand(run.out).rfind("No LPT port at 0x3BC: ", 0), 0u) << run.out;
}

TEST(NoPort, NamedPpdevNodeThatDoesNotExist) {
  SKIP_ON_WINDOWS_TARGET("ppdev device nodes");
  SkipUnlessNoPort();
  const RunResult run = RunKestrel({"+89S52", "--port=/nonexistent/parport0"});
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(AfterCommand(run.out),
            "Can't open LPT device /nonexistent/parport0: No such file or directory\n"
            "The device node does not exist: load the parport_pc and ppdev kernel modules.\n");
}

// A pin-map file is read whole before the port is opened.
TEST(NoPort, PinMapFileIsJudgedBeforeThePort) {
  SkipUnlessNoPort();
  TempDir dir;
  WriteFile(dir.file("cable.map"), "NAME=mine\nMOSI=D5\nSCK=D6\nRESET=D4\nMISO=D0\n");
  const RunResult run = RunKestrel({"+89S52", "-am" + dir.file("cable.map")});
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(AfterCommand(run.out), "adapter: can't use D0 as MISO\n");
}

}  // namespace
