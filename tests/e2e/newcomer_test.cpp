// What a newcomer meets: the line that follows a message on each common
// mistake, and the checksum question, which waits for a key only where a
// user can press one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const std::string kChip = "chip = 89S52\n";

// A mistake on the command line or in the files, and what the run says about
// it after the echoed command.
struct Mistake {
  const char* name;
  std::string state;  // the simulated chip
  std::vector<std::string> args;
  std::string out;
  int status;
};

void CheckMistakes(const std::vector<Mistake>& mistakes) {
  for (const Mistake& m : mistakes) {
    Bench bench(m.state);
    bench.put("prog.hex", Hex(Bytes{0x02, 0x00, 0x30}));
    const std::string before = bench.state();
    const RunResult run = bench.run(m.args);
    EXPECT_EQ(AfterCommand(run.out), m.out) << m.name;
    EXPECT_EQ(run.status, m.status) << m.name;
    EXPECT_EQ(Flash(bench.state()), Flash(before)) << m.name << ": the chip was changed";
  }
}

TEST(Newcomer, EachMistakeGetsALineThatSaysWhatToDo) {
  CheckMistakes({
      // The example program keeps four bytes at 0x1FF8 for a serial number:
      // beyond an 89S51.
      {"the example on an 89S51",
       "chip = 89S51\n",
       {"+89S51", "-evw", SourcePath("examples/blink/blink.hex")},
       Connected("89S51") + "Can't fit data part of input file in DATA memory\n" +
           SourcePath("examples/blink/blink.hex") +
           " holds bytes at 0x1FF8-0x1FFB; the 89S51's CODE memory is 0x0000-0x0FFF and it has "
           "no DATA memory\n" +
           released,
       50},
      {"a code file named by -c that does not exist: a programmer's name",
       kChip,
       {"+89S52", "-c", "usbasp", "-ew", "prog.hex"},
       "File 'usbasp' not found\n-c names the code file and -d the data file here; the "
       "programmer is chosen with -a (LPT cables), --ftdi, --gpio or --spidev\n",
       50},
      {"a missing serial-number file",
       kChip,
       {"+89S52", "-w", "-c*SERNO2=10,sn.txt", "prog.hex"},
       Connected() + "Can't open sn.txt\ncreate it with the first number (a line such as 1000)\n" +
           released,
       50},
      {"-F taken for the force of the general-purpose programmer",
       "chip = 89S51\n",
       {"+89S52", "-F", "-w", "prog.hex"},
       Connected("89S51") + "Requested <89S52>, detected <89S51>\nCan't continue\n" +
           "use +89S51 for this chip\n-F lists fuses here; -! is what forces a run on another "
           "chip\n" +
           released,
       30},
  });
}

// A write over a program that was not erased: a byte that wants a bit that
// the cell has cleared never settles, and the run says that an erase is
// missing. After an erase the same failure (a cell that never finishes) has
// no such line.
TEST(Newcomer, APollFailureOverAnOldProgramAsksForTheErase) {
  Bench bench(StateFile("89S52", {{0x0010, 0x00}}));
  // 0x80 over 0x00 reads 0x00, the data-polling answer of 0x80, for ever.
  const std::string hex = bench.put("prog.hex", Hex(Bytes{0x80}, 0x10));
  RunResult run = bench.run({"+89S52", "-w", hex});
  EXPECT_EQ(AfterCommand(run.out), Connected() +
                                       "Programming CODE memory\n"
                                       "Poll: can't write byte to CODE memory at 0x10\n"
                                       "flash bits only go from 1 to 0: erase first (-e)\n" +
                                       released);
  EXPECT_EQ(run.status, 10);

  Bench erased(kChip + "fault = busy-forever\n");
  erased.put("prog.hex", Hex(Bytes{0x7F}, 0x10));
  run = erased.run({"+89S52", "-ew", "prog.hex"});
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "Poll: can't write byte to CODE memory at 0x10\n" + std::string(released)))
      << run.out;
  EXPECT_EQ(run.status, 10);
}

// -n is no dry run here: its first use on a chip says where the count goes.
TEST(Newcomer, TheFirstEraseCounterSaysWhereItLives) {
  Bench bench(kChip);
  const RunResult run = bench.run({"+89S52", "-n"});
  EXPECT_EQ(AfterCommand(run.out),
            Connected() +
                "Number of erases not initialised\n"
                "-n keeps a count of erases at 0x1FFE-0x1FFF, the last two bytes of the code "
                "memory\n" +
                released);
  EXPECT_EQ(run.status, 0);
}

// ---------------------------------------------------------------------------
// The checksum question

const std::string bad_hex = ":0100000055AB\n:0100010066AB\n:00000001FF\n";
const std::string where = "In bad.hex, line 1:\nCSUM error in line\n  :0100000055AB\n";
const std::string question = where + "Ignore ALL CSUM errors (y/N)?\n";
const std::string no_terminal =
    where +
    "Refused: standard input is no terminal to answer on; --bad-checksums=accept takes such "
    "lines, --bad-checksums=refuse refuses them\n";
const std::string accepted =
    where + "Accepted, with every later CSUM error of this file (--bad-checksums=accept)\n";
const std::string refused = where + "Refused (--bad-checksums=refuse)\n";

struct Answer {
  const char* name;
  std::string option;  // --bad-checksums=..., or empty
  std::string input;   // what standard input holds
  bool terminal;       // standard input a pseudo-terminal, else a pipe
  std::string err;
  int status;
};

// Standard input a terminal or a pipe: the question waits for a key only on
// the terminal; the option answers it in both.
TEST(Newcomer, TheChecksumQuestionIsAskedOnlyOnATerminal) {
  const Answer answers[] = {
      {"terminal, n", "", "n", true, question, 50},
      {"terminal, y", "", "y", true, question, 0},
      {"terminal, refused beforehand", "--bad-checksums=refuse", "y", true, refused, 50},
      {"terminal, accepted beforehand", "--bad-checksums=accept", "n", true, accepted, 0},
      {"pipe holding y", "", "y\n", false, no_terminal, 50},
      {"pipe, accepted", "--bad-checksums=accept", "n\n", false, accepted, 0},
      {"pipe, refused", "--bad-checksums=refuse", "y\n", false, refused, 50},
  };
  for (const Answer& a : answers) {
    // wine shows a pseudo-terminal as a console of its own.
    if (a.terminal && WindowsTarget()) continue;
    Bench bench(kChip);
    bench.put("bad.hex", bad_hex);
    std::vector<std::string> args = {"+89S52", "-w", "bad.hex"};
    if (!a.option.empty()) args.push_back(a.option);
    RunOptions options;
    options.input = a.input;
    options.terminal = a.terminal;
    options.timeout_seconds = 20;  // a question that waits on a pipe fails here
    const RunResult run = bench.run(args, options);
    EXPECT_EQ(run.err, a.err) << a.name;
    EXPECT_EQ(run.status, a.status) << a.name;
    const Bytes flash = Flash(bench.state());
    EXPECT_EQ(flash[0] == 0x55 && flash[1] == 0x66, a.status == 0) << a.name;
  }
}

// A file or /dev/null on standard input answers nothing either.
TEST(Newcomer, AFileOrDevNullOnStandardInputIsNoAnswer) {
  Bench bench(kChip);
  bench.put("bad.hex", bad_hex);
  bench.put("answer.txt", "y\n");
  for (const char* input : {"answer.txt", "/dev/null"}) {
    const RunResult run =
        RunShell(bench.dir(), "kestrel +89S52 -w bad.hex " + bench.sim() + " < " + input);
    EXPECT_EQ(run.err, no_terminal) << input;
    EXPECT_EQ(run.status, 50) << input;
  }
  const RunResult run = RunShell(bench.dir(), "kestrel +89S52 -w bad.hex --bad-checksums=accept " +
                                                  bench.sim() + " < answer.txt");
  EXPECT_EQ(run.err, accepted);
  EXPECT_EQ(run.status, 0);
}

// A loop that reads its list from standard input runs kestrel with that
// list as its standard input: no run may take a byte of it.
TEST(Newcomer, ALoopOverItsListLosesNoByteOfIt) {
  Bench bench(kChip);
  bench.put("bad.hex", bad_hex);
  bench.put("good.hex", Hex(Bytes{0x11}));
  bench.put("yes.hex", Hex(Bytes{0x22}));
  bench.put("list", "bad.hex\ngood.hex\nyes.hex\n");
  const RunResult run =
      RunShell(bench.dir(), "while read f; do kestrel +89S52 -ew \"$f\" " + bench.sim() +
                                " >/dev/null 2>&1; echo \"$? $f\"; done < list");
  EXPECT_EQ(run.out, "50 bad.hex\n0 good.hex\n0 yes.hex\n");
  EXPECT_EQ(Flash(bench.state())[0], 0x22);
}

}  // namespace
