// The progress of each pass: on a terminal a live line, then a kept line of
// what the pass did above the row of dots as piped; in a pipe the dots; with
// --progress=percent bare percentages. Every run on the chip ends with its
// result line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

struct Case {
  const char* name;
  std::string state;               // the chip before the run
  std::vector<std::string> args;   // after the chip name, without --sim
  std::vector<std::string> kept;   // the kept lines, with their times as T
  std::vector<std::string> shown;  // texts of the live line on the terminal
};

// Runs the case on a fresh chip, piped or on a terminal of the width (0: a
// terminal that tells none).
RunResult RunCase(const Case& c, bool terminal, int columns = 80) {
  Bench bench(c.state);
  std::vector<std::string> args = {"+89S52"};
  for (const std::string& arg : c.args)
    args.push_back(arg == "FILE" ? bench.put("prog.hex", Hex(Image(8192))) : arg);
  RunOptions options;
  options.terminal = terminal;
  options.columns = columns;
  if (columns == 0) options.env = {"COLUMNS="};
  return bench.run(args, options);
}

const std::regex kept_line(
    "(write|verify|read|blank check) [0-9]+( of [0-9]+)? bytes in [0-9]+\\.[0-9] s");

std::string WithoutTimes(const std::string& row) {
  return std::regex_replace(row, std::regex("[0-9]+\\.[0-9] s"), "T s");
}

// The rows of the screen that are kept lines, and the other rows.
void SplitRows(const std::vector<std::string>& rows, std::vector<std::string>* kept,
               std::vector<std::string>* rest) {
  for (const std::string& row : rows) {
    if (std::regex_match(row, kept_line)) {
      kept->push_back(WithoutTimes(row));
    } else {
      rest->push_back(WithoutTimes(row));
    }
  }
}

std::string Join(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

const std::string erased = "chip = 89S52\n";
const Case cases[] = {
    {"erase, write and verify a full image",
     erased,
     {"-evw", "FILE"},
     {"write 8192 bytes in T s", "verify 8192 bytes in T s"},
     {"\rwrite [", "\rverify [", "% 0:0"}},
    {"blank check", erased, {"-b"}, {"blank check 8192 bytes in T s"}, {"\rblank check ["}},
    {"read", erased, {"-r", "back.hex"}, {"read 8192 bytes in T s"}, {"\rread ["}},
    {"write that fails",
     "chip = 89S52\nfault = bad-cell 0210\n",
     {"-evw", "FILE"},
     {"write 528 of 8192 bytes in T s"},
     {"\rwrite [", ".Poll: can't write byte to CODE memory at 0x210\n"}},
    {"verify that fails",
     "chip = 89S52\n" + FlashRows(Memory(Bytes(0x10, 0x00))),
     {"-v", "FILE"},
     {"verify 8192 bytes in T s"},
     {"\rverify [", "failed, "}},
};

// On the terminal: the live line was shown; the screen holds the piped text
// with one kept line above each pass's dots; and what the terminal shows at
// the width is that text as it wraps there, with nothing left of the live
// line and no row written twice.
// Gives the terminal's output.
std::string CheckTerminal(const Case& c, const RunResult& piped, int columns) {
  const RunResult terminal = RunCase(c, true, columns);
  const std::string where = std::string(c.name) + " at " + std::to_string(columns) + " columns";
  const std::vector<std::string> rows = Screen(terminal.out);
  std::vector<std::string> kept, rest;
  SplitRows(rows, &kept, &rest);
  EXPECT_EQ(kept, c.kept) << where << "\n" << terminal.out;
  std::vector<std::string> piped_rows;
  for (const std::string& row : Screen(piped.out)) piped_rows.push_back(WithoutTimes(row));
  EXPECT_EQ(rest, piped_rows) << where << "\n" << terminal.out;
  const size_t width = static_cast<size_t>(columns);
  EXPECT_EQ(Screen(terminal.out, width), Screen(Join(rows), width)) << where << "\n"
                                                                    << terminal.out;
  EXPECT_EQ(terminal.status, piped.status) << where;
  return terminal.out;
}

TEST(Progress, OnATerminalEachPassLeavesItsLineAboveThePipedText) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  for (const Case& c : cases) {
    const RunResult piped = RunCase(c, false);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << c.name << ": piped\n" << piped.out;
    EXPECT_TRUE(EndsWith(AfterCommand(piped.out), "Reset pin released\n")) << piped.out;
    EXPECT_NE(ResultLine(piped.out), "") << piped.out;
    for (const int columns : {40, 80, 200}) {
      const std::string out = CheckTerminal(c, piped, columns);
      for (const std::string& text : c.shown) {
        EXPECT_NE(out.find(text), std::string::npos) << c.name << " at " << columns << ": " << text;
      }
    }
  }
}

TEST(Progress, AtAnyWidthTheScreenShowsTheTextOnce) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  // The blank check's row begins with "Code: " (6 columns) and holds 16
  // dots: the widths around where the prefix, the live line, the dots and
  // " done" meet the last column.
  // A row whose prefix does not fit before the last column keeps its plain
  // dots and leaves no line.
  for (Case c : {cases[0], cases[1]}) {
    const RunResult piped = RunCase(c, false);
    const size_t prefix = c.args[0] == "-b" ? 6 : 0;
    const std::vector<std::string> kept = c.kept;
    for (const int columns :
         {2, 5, 7, 8, 10, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 33, 34, 35}) {
      c.kept = static_cast<size_t>(columns) - 1 >= prefix ? kept : std::vector<std::string>{};
      CheckTerminal(c, piped, columns);
    }
  }
}

TEST(Progress, ATerminalWithoutAWidthOrTooNarrowGetsThePlainDots) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  const Case& c = cases[1];
  const RunResult piped = RunCase(c, false);
  for (const int columns : {0, 1, 6}) {
    const RunResult terminal = RunCase(c, true, columns);
    EXPECT_EQ(terminal.out.find('\r'), std::string::npos) << columns << "\n" << terminal.out;
    EXPECT_EQ(AfterCommand(terminal.out), AfterCommand(piped.out)) << columns;
  }
}

TEST(Progress, TracesAndProgressDotsKeepThePlainDotsOnATerminal) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  const struct {
    const char* option;
    const char* row;
  } runs[] = {
      {"--debug=1", "IsBlank from 0x0 to 0x1FFF\n................ done\n"},
      {"--progress=dots", "\nCode: ................ done\n"},
  };
  for (const auto& run : runs) {
    const Case c = {"blank check", erased, {"-b", run.option}, {}, {}};
    const RunResult terminal = RunCase(c, true);
    EXPECT_EQ(terminal.out.find('\r'), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find(run.row), std::string::npos) << terminal.out;
  }
}

TEST(Progress, PercentagesTakeThePlaceOfTheDots) {
  const Case c = {"percent", erased, {"-evw", "FILE", "--progress=percent"}, {}, {}};
  for (const bool terminal : {false, true}) {
    if (terminal && WindowsTarget()) continue;
    const RunResult run = RunCase(c, terminal);
    std::string percentages;
    for (int i = 0; i <= 100; ++i) percentages += std::to_string(i) + "%\n";
    EXPECT_EQ(AfterCommand(run.out), Connected() + "Device erased\n" + Connected() +
                                         "Programming CODE memory\n" + percentages +
                                         " done\nVerifying CODE memory\n" + percentages +
                                         " done\n passed\n" + released)
        << run.out;
    EXPECT_EQ(ResultLine(run.out), "Result: passed: erase, write, verify in T s");
  }
}

}  // namespace
