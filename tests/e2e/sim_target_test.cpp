// kestrel against the simulated target: --sim in memory and --sim=FILE.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

RunOptions InDir(const TempDir& dir) {
  RunOptions options;
  options.dir = dir.path();
  return options;
}

TEST(SimTarget, ConnectsToAFreshChipInMemory) {
  const RunResult run = RunKestrel({"+89S52", "--sim"});
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89S52 detected\nNot locked\nReset pin released\n");
  EXPECT_EQ(run.status, 0);
}

TEST(SimTarget, ChipWithoutCrystalRunsOnTheGeneratedClock) {
  TempDir dir;
  const RunResult run = RunKestrel({"+89LS51", "--sim=" + dir.file("board.sim"), "-o0"});
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89LS51 detected\nNot locked\nReset pin released\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(ReadFile(dir.file("board.sim")).find("chip = 89LS51\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir.file("board.sim")).find("crystal_khz = 0\n"), std::string::npos);
}

TEST(SimTarget, FileKeepsTheChipBetweenRuns) {
  TempDir dir;
  const std::string board = "--sim=board.sim";
  WriteFile(dir.file("prog.hex"), ":0400100002000102E7\n:00000001FF\n");
  // A file name that begins with '/' would read as a switch: run in the folder.
  const RunResult write = RunKestrel({"+89S52", board, "-ew", "prog.hex", "-l2"}, InDir(dir));
  ASSERT_EQ(write.status, 0) << write.out;
  const std::string state = ReadFile(dir.file("board.sim"));
  EXPECT_NE(state.find("lock = 2\n"), std::string::npos) << state;
  EXPECT_NE(state.find("\n0010: 02 00 01 02 FF FF"), std::string::npos) << state;

  // The next run finds the chip locked: its signature is hidden.
  const RunResult again = RunKestrel({"+89S52", board}, InDir(dir));
  EXPECT_NE(again.out.find("but not recognised, ID: 0x000102 (looks as protected)"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.status, 30);
}

TEST(SimTarget, FileIsWrittenBackWhenTheRunFails) {
  TempDir dir;
  WriteFile(dir.file("board.sim"),
            "chip = 89S51\nflash:\n0000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
  // The chip is not blank: the run ends with exit code 10 after connecting.
  const RunResult run = RunKestrel({"+89S51", "--sim=" + dir.file("board.sim"), "-b"});
  EXPECT_EQ(run.status, 10) << run.out;
  const std::string state = ReadFile(dir.file("board.sim"));
  EXPECT_NE(state.find("# simulated target of kestrel\nchip = 89S51\n"), std::string::npos)
      << state;
  EXPECT_NE(state.find("\n0000: 00 00 00"), std::string::npos) << state;
}

TEST(SimTarget, MalformedFileEndsTheRunNamingTheLine) {
  TempDir dir;
  WriteFile(dir.file("board.sim"), "chip = 89S52\n\nport_ns = 10\n");
  const RunResult run = RunKestrel({"+89S52", "--sim=" + dir.file("board.sim")});
  EXPECT_EQ(AfterCommand(run.out), "Simulated target file " + dir.file("board.sim") +
                                       ", line 3: port_ns must be 50 to 100000\n");
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(ReadFile(dir.file("board.sim")), "chip = 89S52\n\nport_ns = 10\n");
}

// Bytes of the file that a terminal would act on show as \xHH.
TEST(SimTarget, MalformedFileIsQuotedSafely) {
  TempDir dir;
  WriteFile(dir.file("board.sim"), "chip = \x1B[2J\x9B\n");
  const RunResult run = RunKestrel({"+89S52", "--sim=" + dir.file("board.sim")});
  EXPECT_EQ(AfterCommand(run.out), "Simulated target file " + dir.file("board.sim") +
                                       ", line 1: unknown chip '\\x1B[2J\\x9B'\n");
  EXPECT_EQ(run.status, 70);
}

// The state goes back into the file's folder at the end: a folder that cannot
// take it ends the run before the port is opened, so no job is done for
// nothing.
TEST(SimTarget, StateThatCannotBeWrittenEndsTheRunWithCode70BeforeTheJob) {
  TempDir dir;
  WriteFile(dir.file("prog.hex"), ":0400000002000102F7\n:00000001FF\n");
  WriteFile(dir.file("plain"), "a file, not a folder\n");
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"missing/board.sim", "No such file or directory"},
      // Windows finds no file below a file, rather than telling why.
      {"plain/board.sim", WindowsTarget() ? "No such file or directory" : "Not a directory"},
  };
  for (const auto& c : cases) {
    const RunResult run =
        RunKestrel({"+89S52", std::string("--sim=") + c.file, "-ew", "prog.hex"}, InDir(dir));
    EXPECT_EQ(AfterCommand(run.out),
              std::string("Can't write simulated target file ") + c.file + ": " + c.reason + "\n");
    EXPECT_EQ(run.status, 70);
  }
}

TEST(SimTarget, AFolderIsNoStateFile) {
  TempDir dir;
  const RunResult run = RunKestrel({"+89S52", "--sim=."}, InDir(dir));
  EXPECT_EQ(AfterCommand(run.out), "Simulated target file ., can't read it: it is a folder\n");
  EXPECT_EQ(run.status, 70);
}

TEST(SimTarget, FaultsOfTheBoardShowAsFailingRuns) {
  const struct {
    const char* name;
    const char* board;
    std::vector<std::string> switches;
    const char* expected;  // a line of the output
    int status;
  } cases[] = {
      {"a write that never completes",
       "fault = busy-forever\n",
       {"-ew", "prog.hex"},
       "Poll: can't write byte to CODE memory at 0x0\n",
       10},
      {"a byte that cannot be programmed",
       "fault = bad-cell 0001\n",
       {"-ew", "prog.hex", "-v"},
       "Poll: can't write byte to CODE memory at 0x1\n",
       10},
      {"lock bits that do not take",
       "fault = lock-stuck\n",
       {"-l1"},
       "cant set lock bit 1\nDevice locked to level 0!\n",
       10},
      {"no direction bit for -az",
       "fault = no-direction-bit\n",
       {"-az"},
       "Can't control LPT data direction bit (required for -AZ)\n",
       70},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.file("board.sim"), c.board);
    WriteFile(dir.file("prog.hex"), ":0400000002000102F7\n:00000001FF\n");
    std::vector<std::string> args = {"+89S52", "--sim=" + dir.file("board.sim")};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const RunResult run = RunKestrel(args, InDir(dir));
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out;
  }
}

}  // namespace
