// Runs that must stop: a chip that never finishes a write, and an interrupt
// from the user. Both release the adapter and keep the chip's state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// How a run is signalled: once its output holds marker and, with
// when_blocked, once it sleeps (waits on a file) instead of working; with
// ignored, the signal is ignored from the start, as in a background job.
struct Signalling {
  std::string marker;
  int signal_number;
  bool when_blocked = false;
  bool ignored = false;
  bool twice = false;  // a second one right after the first
};

// True when the process has been sleeping for three looks in a row: the run
// itself never sleeps, since the simulated chip's time is virtual.
bool Sleeping(pid_t pid) {
  for (int look = 0; look < 3; ++look) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || stat.compare(paren, 3, ") S") != 0) return false;
    usleep(20000);
  }
  return true;
}

// True when the process is stopped (by SIGSTOP).
bool Stopped(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren, 3, ") T") == 0;
}

// Runs kestrel, signals it as asked, and collects the rest of the run;
// seconds_after tells the time from the signal to the end. A shell starts
// kestrel in its own place (exec), after a first line of output that lets
// the signal go out also to a run that prints nothing before it blocks.
RunResult RunAndSignal(const std::string& dir, const std::vector<std::string>& args,
                       const Signalling& how, double* seconds_after = nullptr) {
  std::string script = "echo started; exec \"$0\" \"$@\"";
  if (how.ignored) script = "trap '' " + std::to_string(how.signal_number) + "; " + script;
  std::vector<std::string> argv = {"/bin/sh", "-c", script, KESTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.dir = dir;
  bool sent = false;
  std::chrono::steady_clock::time_point sent_at;
  options.on_output = [&](pid_t pid, const std::string& out) {
    if (sent || out.find(how.marker) == std::string::npos) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (how.when_blocked && !Sleeping(pid) && std::chrono::steady_clock::now() < give_up) {
      usleep(10000);
    }
    kill(pid, how.signal_number);
    if (how.twice) {
      // The second comes right after the first one's handler was entered: a
      // stop that follows the signal holds the process there, and the second
      // waits for it to go on.
      kill(pid, SIGSTOP);
      while (!Stopped(pid) && std::chrono::steady_clock::now() < give_up) usleep(1000);
      kill(pid, how.signal_number);
      kill(pid, SIGCONT);
    }
    sent = true;
    sent_at = std::chrono::steady_clock::now();
  };
  RunResult result = RunProgram(argv, options);
  if (!sent) result.err += " the run ended before the signal";
  if (sent && seconds_after) {
    *seconds_after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_at).count();
  }
  return result;
}

// The end of a run that an interrupt stopped.
const char interrupted_tail[] = "\nInterrupted\nReset pin released\n";
// The end of a write that an interrupt stopped: the chip is said to be
// partly written.
const char interrupted_write_tail[] =
    "\nInterrupted\nThe chip may be partly written: program it again, with -e\n"
    "Reset pin released\nPower OFF\n";

TEST(ChipStop, AnInterruptReleasesTheAdapterAndKeepsTheChipState) {
  SKIP_ON_WINDOWS_TARGET("POSIX signals (Ctrl-C of a Windows console: windows_test)");
  struct Case {
    int signal_number;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGQUIT, 131},
                       Case{SIGPIPE, 141}}) {
    SCOPED_TRACE(c.signal_number);
    // A slow clock (each SCK phase 256 chip clocks) makes the write of 8 KB
    // last long enough to be interrupted after its first dot.
    Bench bench("chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
    const Bytes image = Image(8192);
    const std::string hex = bench.put("prog.hex", Hex(image));
    const RunResult run =
        RunAndSignal(bench.dir(), {"+89S52", "-ap", "-o0,32", "-w", hex, bench.sim()},
                     {"Programming CODE memory\n.", c.signal_number});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(EndsWith(AfterCommand(run.out), interrupted_write_tail)) << run.out;
    // The bytes written before the interrupt are in the state file.
    const Bytes flash = Flash(bench.state());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, flash.begin()))
        << "the state file does not hold the first 512 bytes written";
  }
}

// A run started with a stop signal ignored (a background job of a script, a
// run under nohup) keeps ignoring it and programs the whole chip.
// A signal sent twice back to back (a kill repeated, a double Ctrl-C) still
// lets the run release the adapter and keep the chip's state.
TEST(ChipStop, TwoSignalsBackToBackStillReleaseTheAdapter) {
  SKIP_ON_WINDOWS_TARGET("POSIX signals");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    Bench bench("chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
    const Bytes image = Image(8192);
    const std::string hex = bench.put("prog.hex", Hex(image));
    Signalling how = {"Programming CODE memory\n.", signal_number};
    how.twice = true;
    const RunResult run =
        RunAndSignal(bench.dir(), {"+89S52", "-ap", "-o0,32", "-w", hex, bench.sim()}, how);
    EXPECT_EQ(run.status, 128 + signal_number) << run.out;
    EXPECT_TRUE(EndsWith(AfterCommand(run.out), interrupted_write_tail)) << run.out;
    const Bytes flash = Flash(bench.state());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, flash.begin()))
        << "the state file does not hold the first 512 bytes written";
  }
}

TEST(ChipStop, ASignalIgnoredAtTheStartStaysIgnored) {
  SKIP_ON_WINDOWS_TARGET("POSIX signals");
  for (int signal_number : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    Bench bench("chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
    const Bytes image = Image(1024);
    const std::string hex = bench.put("prog.hex", Hex(image));
    Signalling how{"Programming CODE memory\n.", signal_number};
    how.ignored = true;
    const RunResult run =
        RunAndSignal(bench.dir(), {"+89S52", "-ap", "-o0,32", "-w", hex, bench.sim()}, how);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Flash(bench.state()), Memory(image));
  }
}

// A run that waits on a FIFO (the -r file has no reader yet, the serial-number
// file no writer) stops at once when a signal comes.
TEST(ChipStop, ASignalEndsAWaitOnAFifo) {
  SKIP_ON_WINDOWS_TARGET("POSIX signals and FIFOs");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal_number;
    int status;
  };
  const std::vector<Case> cases = {
      {"-r file", {"+89S52", "-r", "fifo"}, SIGTERM, 143},
      {"serial-number file", {"+89S52", "-w", "-c*SERNO1=1FFC,fifo", "prog.hex"}, SIGHUP, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench("chip = 89S52\n");
    bench.put("prog.hex", Hex(Bytes(16, 0x00), 0x1FF0));
    ASSERT_EQ(mkfifo(bench.path("fifo").c_str(), 0600), 0);
    std::vector<std::string> args = c.args;
    args.push_back(bench.sim());
    Signalling how{"", c.signal_number};
    how.when_blocked = true;
    double seconds = 99;
    const RunResult run = RunAndSignal(bench.dir(), args, how, &seconds);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(EndsWith(AfterCommand(run.out), interrupted_tail)) << run.out;
    EXPECT_LT(seconds, 1.0) << "the run went on waiting after the signal";
    EXPECT_EQ(StateValue(bench.state(), "chip"), "89S52") << "the state file was not kept";
  }
}

}  // namespace
