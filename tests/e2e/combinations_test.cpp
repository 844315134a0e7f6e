// Combinations of switches that the run driver refuses once the adapter is
// prepared, on the simulated target, before the chip is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

struct Case {
  std::vector<std::string> args;
  std::string output;  // after the "Command:" line
};

TEST(Combinations, RefusedWithExitCode70) {
  const std::vector<Case> cases = {
      {{"-ab", "-ap"}, "Can't supply power via buffered adapter\n"},
      {{"-as", "-ap", "-az"}, "Can't supply power via buffered adapter\n"},
      {{"-as", "-az"}, "DozyCable can be used only with \"wires-only\" adapter\n"},
      {{"-r", "-w", "a.hex"}, "Can't both read and write or verify\n"},
      {{"-rv", "a.hex"}, "Can't both read and write or verify\n"},
      {{"-r"}, "Can't read without target files\n"},
      {{"-w"}, "Can't write/verify without source files or fuse list\n"},
      {{"-v"}, "Can't write/verify without source files or fuse list\n"},
      {{"a.hex"}, "Nothing to do with files, -r or -w or -v must be specified\n"},
      {{"-e", "a.hex"}, "Nothing to do with files, -r or -w or -v must be specified\n"},
      {{"-Fx"},
       "Nothing to do with fuses, -w or -v must be specified\n"
       "-F lists fuses here; -! is what forces a run on another chip\n"},
      // A fuse list as all there is to write or verify: these chips have none.
      {{"-w", "-Fx"}, "The 89S51/89LS51/89S52/89LS52 have no fuses\n"},
      {{"-v", "-F"}, "The 89S51/89LS51/89S52/89LS52 have no fuses\n"},
      {{"-e", "-w", "-Fx"}, "The 89S51/89LS51/89S52/89LS52 have no fuses\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"+89S52", "--sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    const RunResult run = RunKestrel(args);
    EXPECT_EQ(AfterCommand(run.out), c.output) << "kestrel +89S52 --sim" << line;
    EXPECT_EQ(run.status, 70) << "kestrel +89S52 --sim" << line;
  }
}

// Beside a file or a lock level a fuse list is left aside, as ever: the run
// writes what it can. Alone it is refused before the chip is touched: the
// erase asked with it does not happen.
TEST(Combinations, AFuseListIsRefusedOnlyWhereItIsAllThereIsToWrite) {
  TempDir dir;
  const std::string state = dir.file("chip.txt");
  WriteFile(dir.file("a.hex"), ":0400000001020304F2\n:00000001FF\n");
  const std::string sim = "--sim=" + state;
  RunResult run = RunKestrel({"+89S52", sim, "-ew", "-Fx", dir.file("a.hex")});
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89S52 detected\nNot locked\nDevice erased\n"
            "Device connected, 89S52 detected\nNot locked\nProgramming CODE memory\n done\n"
            "Reset pin released\n");
  EXPECT_EQ(run.status, 0);
  const std::string written = ReadFile(state);
  run = RunKestrel({"+89S52", sim, "-e", "-w", "-Fx"});
  EXPECT_EQ(AfterCommand(run.out), "The 89S51/89LS51/89S52/89LS52 have no fuses\n");
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(ReadFile(state), written);
  run = RunKestrel({"+89S52", sim, "-w", "-Fx", "-l1"});
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89S52 detected\nNot locked\nDevice locked to level 1!\n"
            "Reset pin released\n");
  EXPECT_EQ(run.status, 0);
}

// A number and a base that name the same port are no conflict: the run goes on.
TEST(Combinations, NumberAndBaseOfTheSamePortAreAccepted) {
  const std::vector<std::vector<std::string>> orders = {{"-p2", "-p278"}, {"-p278", "-p2"}};
  for (const std::vector<std::string>& order : orders) {
    const RunResult run = RunKestrel({"+89S52", "--sim", order[0], order[1]});
    EXPECT_EQ(AfterCommand(run.out),
              "Device connected, 89S52 detected\nNot locked\nReset pin released\n")
        << order[0];
    EXPECT_EQ(run.status, 0) << order[0];
  }
}

}  // namespace
