// What a run leaves for a production line: the result line that ends every
// run on the chip, --quiet, the JSON log of --log shared by runs at once, and
// --repeat over chips swapped in the simulated target.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const std::string erased = "chip = 89S52\n";
const std::string bad_cell = "chip = 89S52\nfault = bad-cell 0010\n";

TEST(ResultLine, TellsWhatWasDoneOrWhatFailedAndWhere) {
  const struct {
    const char* name;
    std::string state;
    std::vector<std::string> args;  // FILE: an image of 4 KB; BLANK: 4 KB of FF
    int status;
    const char* result;  // empty: no result line
  } cases[] = {
      {"connect only", erased, {}, 0, "Result: passed: connect in T s"},
      {"erase, write, verify",
       erased,
       {"-evw", "FILE"},
       0,
       "Result: passed: erase, write, verify in T s"},
      {"read", erased, {"-r", "back.hex"}, 0, "Result: passed: read in T s"},
      {"lock", erased, {"-l2"}, 0, "Result: passed: lock in T s"},
      {"a byte that does not take",
       bad_cell,
       {"-evw", "FILE"},
       10,
       "Result: failed (exit 10): erase, write at 0x0010 after T s"},
      {"a page that does not take",
       bad_cell,
       {"-evw", "FILE", "--page-write"},
       10,
       "Result: failed (exit 10): erase, write at 0x0010 after T s"},
      {"verify that fails",
       StateFile("89S52", {{0x234, 0x12}}),
       {"-v", "BLANK"},
       10,
       "Result: failed (exit 10): verify at 0x0234 after T s"},
      {"a write that fails",
       "chip = 89S52\nfault = busy-forever\n",
       {"-ew", "FILE"},
       10,
       "Result: failed (exit 10): erase, write at 0x0000 after T s"},
      {"no chip", "chip = none\n", {"-e"}, 30, "Result: failed (exit 30): connect after T s"},
      {"another chip", "chip = 89S51\n", {"-e"}, 30, "Result: failed (exit 30): connect after T s"},
      {"a command line error", erased, {"-x"}, 70, ""},
  };
  for (const auto& c : cases) {
    Bench bench(c.state);
    std::vector<std::string> args = {"+89S52"};
    for (const std::string& arg : c.args) {
      if (arg == "FILE") {
        args.push_back(bench.put("prog.hex", Hex(Image(4096))));
      } else if (arg == "BLANK") {
        args.push_back(bench.put("prog.hex", Hex(Bytes(4096, 0xFF))));
      } else {
        args.push_back(arg);
      }
    }
    const RunResult run = bench.run(args);
    EXPECT_EQ(ResultLine(run.out), c.result) << c.name << "\n" << run.out;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
  // A blank check of a written chip names its first byte that is not blank.
  Bench bench(StateFile("89S52", {{0x123, 0x12}}));
  const RunResult run = bench.run({"+89S52", "-b"});
  EXPECT_EQ(ResultLine(run.out), "Result: failed (exit 10): blank check at 0x0123 after T s");
}

TEST(Quiet, KeepsOnlyTheErrorsAndTheResultLine) {
  const struct {
    std::string state;
    std::vector<std::string> args;
    std::string out;  // with the result line's time as T
    int status;
  } cases[] = {
      {erased, {"-evw", "FILE"}, "Result: passed: erase, write, verify in T s\n", 0},
      {bad_cell,
       {"-evw", "FILE"},
       "Poll: can't write byte to CODE memory at 0x10\n"
       "Result: failed (exit 10): erase, write at 0x0010 after T s\n",
       10},
      {"chip = none\n",
       {"-e"},
       "Can't continue\nResult: failed (exit 30): connect after T s\n",
       30},
      {erased, {"-r"}, "Can't read without target files\n", 70},
  };
  for (const auto& c : cases) {
    Bench bench(c.state);
    std::vector<std::string> args = {"+89S52", "--quiet"};
    for (const std::string& arg : c.args)
      args.push_back(arg == "FILE" ? bench.put("prog.hex", Hex(Image(4096))) : arg);
    const RunResult run = bench.run(args);
    std::string out = run.out;
    const std::string result = ResultLine(out);
    if (!result.empty()) out = AfterCommand(out) + result + "\n";
    EXPECT_EQ(out, c.out) << run.out;
    EXPECT_EQ(run.status, c.status) << run.out;
  }
  // -q is no switch of the grammar.
  Bench bench(erased);
  const RunResult run = bench.run({"+89S52", "-q"});
  EXPECT_NE(run.out.find("Invalid switch q"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 70);
}

bool HavePython() { return HaveProgram("python3"); }

// Reads the log with Python's json module: one line per record, each line
// as the record's fields in a fixed order, or an error.
std::string ReadLog(const std::string& path, const std::string& fields) {
  const std::string program =
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    record = json.loads(line)\n"
      "    print('|'.join(str(eval(field, {}, record)) for field in sys.argv[2].split(';')))\n";
  const RunResult run = RunProgram({"python3", "-c", program, path, fields});
  return run.status == 0 ? run.out : "python: " + run.err;
}

TEST(Log, TwoStationsAppendingAtOnceWriteWholeJsonLines) {
  if (!HavePython()) GTEST_SKIP() << "needs python3";
  TempDir dir;
  WriteFile(dir.file("a.state"), erased);
  WriteFile(dir.file("b.state"), bad_cell);
  WriteFile(dir.file("prog.hex"), Hex(Image(4096)));
  const RunResult run = RunShell(dir.path(), R"(
    station() {
      for i in 1 2 3 4 5 6; do
        kestrel +89S52 --sim=$1.state -evw prog.hex --log=log.jsonl --station=$1 --quiet
      done
    }
    station a & station b & wait
  )");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string records =
      ReadLog(dir.file("log.jsonl"), "station;exit_code;transport;chip;first_bad_address");
  size_t a = 0, b = 0;
  std::string line;
  std::istringstream lines(records);
  while (std::getline(lines, line)) {
    if (line == "a|0|sim|89S52|None") {
      ++a;
    } else if (line == "b|10|sim|89S52|0010") {
      ++b;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(a, 6u) << records;
  EXPECT_EQ(b, 6u) << records;
}

TEST(Log, ALogThatCannotBeWrittenIsRefusedBeforeTheChip) {
  Bench bench(erased);
  const RunResult run = bench.run({"+89S52", "-e", "--log=no/log.jsonl"});
  EXPECT_EQ(AfterCommand(run.out), "Can't open the log no/log.jsonl\n");
  EXPECT_EQ(run.status, 50);
  RunResult repeat = RunKestrel({"+89S52", "--sim", "--repeat"});
  EXPECT_EQ(AfterCommand(repeat.out),
            "--repeat needs a chip that can be taken away: --sim=FILE, not --sim\n");
  EXPECT_EQ(repeat.status, 70);
}

TEST(Log, ARecordHoldsTheRunsAccount) {
  if (!HavePython()) GTEST_SKIP() << "needs python3";
  Bench bench(erased);
  const Bytes image = Image(4096);
  bench.put("prog.hex", Hex(image));
  bench.put("image.bin", std::string(image.begin(), image.end()));
  bench.put("sn.txt", "1000\n");
  // A station's name with a quote, a backslash, a control character and
  // UTF-8 comes back as it was given.
  const std::string station = "line 1 \"east\" \\ \x01 \xC3\xA9";
  RunResult run = bench.run({"+89S52", "-n", "-evw", "-l1", "-c*SERNO4=F00,sn.txt", "prog.hex",
                             "--log=log.jsonl", "--station=" + station});
  ASSERT_EQ(run.status, 0) << run.out;
  run = bench.run({"+89S52", "-v", "prog.hex", "--log=log.jsonl"});
  EXPECT_EQ(run.status, 10) << run.out;
  const std::string fields =
      "station.encode('utf-8').hex() if station else None;host != '';transport;adapter;chip;"
      "signature;lock_level;image_size;image_crc32 == '%08X' % __import__('zlib').crc32("
      "open('" +
      bench.path("image.bin") +
      "','rb').read());serial;erase_count;"
      "[(o['name'], o['result'], o['seconds'] >= 0) for o in operations];exit_code;message;"
      "len(time) == 20 and time[10] == 'T' and time.endswith('Z')";
  std::string hex;
  for (unsigned char c : station) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  const std::string records = ReadLog(bench.path("log.jsonl"), fields);
  EXPECT_EQ(records,
            hex +
                "|True|sim|nudap|89S52|1E5206|1|4096|True|1000|1|[('connect', 'passed', True), "
                "('erase', 'passed', True), ('write', 'passed', True), ('verify', 'passed', True), "
                "('lock', 'passed', True)]|0||True\n"
                "None|True|sim|nudap|89S52|1E5206|1|4096|True|None|None|[('connect', 'passed', "
                "True), ('verify', 'failed', True)]|10||True\n")
      << run.out;
}

// The log names the transport and its adapter as the transport's own row
// tells them: the simulated port with its cable or pin-map file, the lines of
// a board (on devices that do not exist here, so the runs end at the open).
TEST(Log, NamesTheTransportAndItsAdapter) {
  if (!HavePython()) GTEST_SKIP() << "needs python3";
  Bench bench(erased);
  bench.put("map.txt", "NAME=Mine\nMOSI=D5\nMISO=ACK\nSCK=D6\nRESET=D4\nXTAL=D3\n");
  const std::string log = "--log=log.jsonl";
  RunOptions here;
  here.dir = bench.dir();
  bench.run({"+89S52", "-e", log});
  bench.run({"+89S52", "-e", "-am=map.txt", log});
  RunKestrel({"+89S52", "--sim", "-ax", "-e", log}, here);
  RunKestrel({"+89S52", "--gpio=/nonexistent/gpiochip9:1,2,3,4", "-e", log}, here);
  RunKestrel({"+89S52", "--spidev=/nonexistent/spidev9.0:/nonexistent/gpiochip9:25", "-e", log},
             here);
  EXPECT_EQ(ReadLog(bench.path("log.jsonl"), "transport;adapter"),
            "sim|nudap\nsim|map.txt\nsim|xilinx\ngpio|\nspidev|\n");
}

// Writes the simulated target's state file as another run would: under its
// lock, into the file that the name holds once the lock is had.
void SwapChip(const std::string& path, const std::string& state) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino) {
      ASSERT_EQ(ftruncate(fd, 0), 0);
      ASSERT_EQ(pwrite(fd, state.data(), state.size(), 0), static_cast<ssize_t>(state.size()));
      close(fd);
      return;
    }
    close(fd);
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Repeat, ProgramsChipAfterChipUntilCtrlC) {
  SKIP_ON_WINDOWS_TARGET("signals");
  Bench bench(erased);
  bench.put("sn.txt", "1000\n");
  const std::string example = SourcePath("examples/blink/blink.hex");
  // The second chip does not take a byte: its run fails and uses no number.
  const std::string next_chips[] = {bad_cell, erased};
  size_t removals = 0, insertions = 0;
  RunOptions options;
  options.on_output = [&](pid_t pid, const std::string& out) {
    if (Count(out, "Remove the chip (Ctrl-C ends the series)\n") > removals) {
      ++removals;
      if (removals == 3) {
        kill(pid, SIGINT);
      } else {
        SwapChip(bench.state_path(), "chip = none\n");
      }
    }
    if (Count(out, "Insert the next chip\n") > insertions) {
      SwapChip(bench.state_path(), next_chips[insertions]);
      ++insertions;
    }
  };
  const RunResult run = bench.run(
      {"+89S52", "--repeat", "--log=chips.jsonl", "-evw", "-c*SERNO4=1FF8,sn.txt", example},
      options);
  EXPECT_EQ(Count(run.out, "\nChip 2\nDevice connected, 89S52 detected\n"), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "\nChip 3\nDevice connected, 89S52 detected\n"), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "Result: passed: erase, write, verify in "), 2u) << run.out;
  EXPECT_EQ(Count(run.out, "Result: failed (exit 10): erase, write at 0x0010"), 1u) << run.out;
  EXPECT_TRUE(EndsWith(run.out,
                       "Remove the chip (Ctrl-C ends the series)\n"
                       "Series: 2 chips passed, 1 failed; serial numbers used: 1000, "
                       "1001\n"))
      << run.out;
  EXPECT_EQ(run.status, 10);
  EXPECT_EQ(bench.read("sn.txt"), "1002\n");
  // The last chip holds 1001 (E9 03 00 00) at 1FF8.
  const Bytes flash = Flash(bench.state());
  EXPECT_EQ(Bytes(flash.begin() + 0x1FF8, flash.begin() + 0x1FFC), (Bytes{0xE9, 0x03, 0x00, 0x00}));
  if (HavePython()) {
    EXPECT_EQ(ReadLog(bench.path("chips.jsonl"), "serial;exit_code"), "1000|0\n1001|10\n1001|0\n");
  }
}

}  // namespace

namespace {

// An error that is not the chip's (here the simulated target's file, as an
// adapter that is gone would be) ends the series with its message and the
// summary.
TEST(Repeat, AnErrorOfTheStationEndsTheSeries) {
  SKIP_ON_WINDOWS_TARGET("signals");
  Bench bench(erased);
  bool swapped = false;
  RunOptions options;
  options.on_output = [&](pid_t, const std::string& out) {
    if (!swapped && out.find("Remove the chip") != std::string::npos) {
      SwapChip(bench.state_path(), "garbage\n");
      swapped = true;
    }
  };
  const RunResult run = bench.run({"+89S52", "--repeat", "-b"}, options);
  EXPECT_EQ(Count(run.out, "\nResult: passed: blank check in "), 1u) << run.out;
  EXPECT_TRUE(EndsWith(run.out,
                       " s\nRemove the chip (Ctrl-C ends the series)\n"
                       "Simulated target file chip.state, line 1: expected 'key = value' or "
                       "'flash:'\n"
                       "Series: 1 chip passed, 0 failed; serial numbers used: none\n"))
      << run.out;
  EXPECT_EQ(run.status, 70);
}

}  // namespace

namespace {

// Each chip of a series parses the same command line: the SCK divider of
// -o0,N holds for the second chip as for the first.
TEST(Repeat, EveryChipRunsWithTheSwitchesGiven) {
  SKIP_ON_WINDOWS_TARGET("signals");
  Bench bench(erased);
  size_t removals = 0, insertions = 0;
  RunOptions options;
  options.on_output = [&](pid_t pid, const std::string& out) {
    if (Count(out, "Remove the chip (Ctrl-C ends the series)\n") > removals) {
      ++removals;
      if (removals == 2) {
        kill(pid, SIGINT);
      } else {
        SwapChip(bench.state_path(), "chip = none\n");
      }
    }
    if (Count(out, "Insert the next chip\n") > insertions) {
      SwapChip(bench.state_path(), erased);
      ++insertions;
    }
  };
  const RunResult run = bench.run({"+89S52", "--repeat", "-o0,4", "-%", "-b"}, options);
  EXPECT_EQ(Count(run.out, "\nChip 2\n"), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "% with SCK low 32 periods, high 32 periods\n"), 2u) << run.out;
  EXPECT_EQ(Count(run.out, "Series: 2 chips passed, 0 failed"), 1u) << run.out;
}

}  // namespace
