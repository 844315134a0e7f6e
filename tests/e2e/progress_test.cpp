// The progress of each pass on a terminal: a live account on the row of the
// dots, which leaves the screen as a piped run prints it.
#include <gtest/gtest.h>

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
  std::vector<std::string> shown;  // texts of the live account on the terminal
};

// Runs the case on a fresh chip, on a terminal or piped.
RunResult RunCase(const Case& c, bool terminal) {
  Bench bench(c.state);
  std::vector<std::string> args = {"+89S52"};
  for (const std::string& arg : c.args)
    args.push_back(arg == "FILE" ? bench.put("prog.hex", Hex(Image(8192))) : arg);
  RunOptions options;
  options.terminal = terminal;
  return bench.run(args, options);
}

TEST(Progress, OnATerminalEachPassShowsALiveLineAndLeavesThePipedText) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  const std::string erased = "chip = 89S52\n";
  const Case cases[] = {
      {"erase, write and verify a full image",
       erased,
       {"-evw", "FILE"},
       {"\r................ done\n", "write [", "verify [", "/8192 bytes", "elapsed"}},
      {"blank check", erased, {"-b"}, {"\rCode: ................ done\n", "blank check ["}},
      {"read", erased, {"-r", "back.hex"}, {"read [", "/8192 bytes"}},
      {"write that fails",
       "chip = 89S52\nfault = bad-cell 0210\n",
       {"-evw", "FILE"},
       {"write [", ".Poll: can't write byte to CODE memory at 0x210\n"}},
      {"verify that fails",
       "chip = 89S52\n" + FlashRows(Memory(Bytes(0x10, 0x00))),
       {"-v", "FILE"},
       {"verify [", "failed, "}},
  };
  for (const Case& c : cases) {
    const RunResult piped = RunCase(c, false);
    const RunResult terminal = RunCase(c, true);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << c.name << ": piped\n" << piped.out;
    for (const std::string& text : c.shown) {
      EXPECT_NE(terminal.out.find(text), std::string::npos) << c.name << ": " << text << "\n"
                                                            << terminal.out;
    }
    EXPECT_EQ(Screen(AfterCommand(terminal.out)), Screen(AfterCommand(piped.out))) << c.name;
    EXPECT_EQ(terminal.status, piped.status) << c.name;
  }
}

TEST(Progress, TracesKeepThePlainDotsOnATerminal) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  const Case c = {"blank check with traces", "chip = 89S52\n", {"-b", "--debug=1"}, {}};
  const RunResult terminal = RunCase(c, true);
  EXPECT_EQ(terminal.out.find('\r'), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find("IsBlank from 0x0 to 0x1FFF\n................ done\n"),
            std::string::npos)
      << terminal.out;
}

}  // namespace
