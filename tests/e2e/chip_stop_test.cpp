// Runs that must stop: a chip that never finishes a write, and an interrupt
// from the user. Both release the adapter and keep the chip's state.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

TEST(ChipStop, AWriteThatNeverSettlesEndsTheRunQuickly) {
  Bench bench("chip = 89S52\nfault = busy-forever\n");
  const std::string hex = bench.put("prog.hex", Hex(Image(64)));
  const auto start = std::chrono::steady_clock::now();
  RunOptions options;
  options.timeout_seconds = 60;
  const RunResult run = bench.run({"+89S52", "-w", hex}, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(AfterCommand(run.out), Connected() +
                                       "Programming CODE memory\n"
                                       "Poll: can't write byte to CODE memory at 0x0\n" +
                                       released);
  EXPECT_EQ(run.status, 10);
  EXPECT_LT(seconds, 20.0) << "the poll took too long to give up";
}

// Runs kestrel, sends it signal_number once its output holds marker, and
// collects the rest of the run.
RunResult RunAndSignal(const std::string& dir, const std::vector<std::string>& args,
                       const std::string& marker, int signal_number) {
  RunOptions options;
  options.dir = dir;
  bool sent = false;
  options.on_output = [&](pid_t pid, const std::string& out) {
    if (!sent && out.find(marker) != std::string::npos) {
      kill(pid, signal_number);
      sent = true;
    }
  };
  RunResult result = RunKestrel(args, options);
  if (!sent) result.err += " the run ended before the signal";
  return result;
}

TEST(ChipStop, AnInterruptReleasesTheAdapterAndKeepsTheChipState) {
  struct Case {
    int signal_number;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    // A slow clock (each SCK phase 256 chip clocks) makes the write of 8 KB
    // last long enough to be interrupted after its first dot.
    Bench bench("chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
    const Bytes image = Image(8192);
    const std::string hex = bench.put("prog.hex", Hex(image));
    const RunResult run =
        RunAndSignal(bench.dir(), {"+89S52", "-ap", "-o0,32", "-w", hex, bench.sim()},
                     "Programming CODE memory\n.", c.signal_number);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::string tail = "\nInterrupted\nReset pin released\nPower OFF\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
    // The bytes written before the interrupt are in the state file.
    const Bytes flash = Flash(bench.state());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, flash.begin()))
        << "the state file does not hold the first 512 bytes written";
  }
}

}  // namespace
