// Connecting to a simulated chip: identification, lock state, the checks that
// refuse a chip, locking, and the adapter's power and clock.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const std::string level1 = "Locked to level 1 - MOVC restricted, programming disabled\n";
// What a refusal of a locked chip adds: the erase unlocks it.
const std::string unlock = "-e erases it and clears the lock (the program is lost)\n";
const std::string level2 =
    "Locked to level 2 - MOVC restricted, programming and reading disabled\n";
const std::string level3 =
    "Locked to level 3 - MOVC restricted, programming, reading\n\tand external execution "
    "disabled\n";
// The line that names a chip that does not answer: its signature reads all
// ones or all zeros.
std::string NoAnswer(const std::string& bits) {
  return "No chip answers: the signature reads all " + bits +
         ". Check the cable (-a), the target's power (-ap), the crystal (-o, or -o0 to have "
         "kestrel drive XTAL) and the reset polarity (-ar).\n";
}
// What a run prints where no chip answers: the line that says so and the
// identification, nothing read from the floating line after them.
const std::string silent =
    NoAnswer("ones") + "Device connected, but not recognised, ID: 0xFFFFFF \n";
const std::string dead =
    NoAnswer("zeros") + "Device connected, but not recognised, ID: 0x000000 \n";
const std::string protected_id =
    "Device connected, but not recognised, ID: 0x000102 (looks as protected)\n";

struct Case {
  const char* name;
  std::string state;              // the chip before the run
  std::vector<std::string> args;  // after the chip name, without --sim
  std::string output;             // after the "Command:" line
  int status;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Bench bench(c.state);
    std::vector<std::string> args = {"+89S52"};
    for (const std::string& arg : c.args)
      args.push_back(arg == "FILE" ? bench.put("prog.hex", Hex(Image(16))) : arg);
    const RunResult run = bench.run(args);
    EXPECT_EQ(AfterCommand(run.out), c.output) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

TEST(ChipConnect, IdentifiesTheChipAndDecidesWhetherTheRunGoesOn) {
  Check({
      {"the requested chip", "chip = 89S52\n", {}, Connected() + released, 0},
      {"another chip",
       "chip = 89S51\n",
       {"-ew", "FILE"},
       Connected("89S51") + "Requested <89S52>, detected <89S51>\nCan't continue\n" +
           "use +89S51 for this chip\n" + released,
       30},
      {"another chip, forced",
       "chip = 89S51\n",
       {"-!"},
       Connected("89S51") + "Requested <89S52>, detected <89S51>\nDevice type forced to 89S52\n" +
           released,
       0},
      {"a chip that is not in the table",
       "chip = 0x123456\n",
       {},
       "Device connected, but not recognised, ID: 0x123456 \nNot locked\nCan't continue\n" +
           std::string(released),
       30},
      // Nothing answers: MISO floats high, so every answer reads 0xFF.
      {"no chip", "chip = none\n", {}, silent + "Can't continue\n" + released, 30},
  });
}

// A board where nothing answers is named as such, with what to check, and
// the run ends right after the identification with 30, also with -!: no lock
// state read from the floating line, no erase, no erase counter, no blank
// check. The chip keeps its program and its lock state.
TEST(ChipConnect, AChipThatNeverAnswersEndsTheRunAfterItsIdentification) {
  struct NoAnswerCase {
    const char* name;
    std::string board;  // state file lines before the flash
    std::vector<std::string> args;
    std::string head;  // what the adapter says before the chip is reached
    std::string lines;
    std::string tail;  // what the adapter says after the release of RST
  };
  const std::string forced_bb = "Altera ByteBlaster not found, but forced by '-!'\n";
  const NoAnswerCase cases[] = {
      {"no chip", "chip = none\n", {}, "", silent, ""},
      {"no chip, -evw", "chip = none\n", {"-evw", "FILE"}, "", silent, ""},
      {"no chip, forced erase", "chip = none\n", {"-e", "-!"}, "", silent, ""},
      {"no chip, forced blank check", "chip = none\n", {"-!", "-b"}, "", silent, ""},
      {"no chip, erase counter", "chip = none\n", {"-n", "-e", "-!"}, "", silent, ""},
      {"no chip, data memory kept", "chip = none\n", {"-e-", "-w", "FILE"}, "", silent, ""},
      {"no cable", "chip = 89S52\ncable = none\n", {"-ew", "FILE"}, "", silent, ""},
      {"wrong cable, forced",
       "chip = 89S52\ncable = nudap\n",
       {"-ab", "-e", "-!"},
       forced_bb,
       silent,
       "Adapter disabled\n"},
      {"no crystal", "chip = 89S52\ncrystal_khz = 0\n", {"-b"}, "", silent, ""},
      {"a crystal slower than -o",
       "chip = 89S52\ncrystal_khz = 100\n",
       {"-e", "-!"},
       "",
       silent,
       ""},
      {"reset polarity", "chip = 89S52\n", {"-ar", "-e", "-!"}, "", silent, ""},
      {"no power: -ap not given", "chip = 89S52\npower = lpt\n", {"-e", "-!"}, "", dead, ""},
      {"no power on a buffered cable",
       "chip = 89S52\npower = lpt\ncable = byteblaster\n",
       {"-ab", "-ew", "FILE"},
       "",
       dead,
       "Adapter disabled\n"},
  };
  // A board without a chip has no flash to keep.
  const std::string program = "lock = 1\n" + FlashRows(Memory(Image(64, 7)));
  for (const NoAnswerCase& c : cases) {
    const bool no_chip = c.board == "chip = none\n";
    Bench bench(c.board + (no_chip ? "" : program));
    const std::string before = bench.state();
    std::vector<std::string> args = {"+89S52"};
    for (const std::string& arg : c.args)
      args.push_back(arg == "FILE" ? bench.put("prog.hex", Hex(Image(16))) : arg);
    const RunResult run = bench.run(args);
    EXPECT_EQ(AfterCommand(run.out), c.head + c.lines + "Can't continue\n" + released + c.tail)
        << c.name;
    EXPECT_EQ(run.status, 30) << c.name;
    EXPECT_EQ(Flash(bench.state()), Flash(before)) << c.name;
    EXPECT_EQ(StateValue(bench.state(), "lock"), no_chip ? "0" : "1") << c.name;
  }
}

TEST(ChipConnect, LockLevelDecidesWhatTheRunMayDo) {
  Check({
      {"level 1, connect only",
       "chip = 89S52\nlock = 1\n",
       {},
       "Device connected, 89S52 detected\n" + level1 + released,
       0},
      {"level 1, write refused",
       "chip = 89S52\nlock = 1\n",
       {"-w", "FILE"},
       "Device connected, 89S52 detected\n" + level1 + "Can't write to locked chip\n" + unlock +
           released,
       10},
      {"level 1, erase first",
       "chip = 89S52\nlock = 1\n",
       {"-ew", "FILE"},
       "Device connected, 89S52 detected\n" + level1 + "Device erased\n" + Connected() +
           "Programming CODE memory\n done\n" + released,
       0},
      // A chip at level 2 or 3 answers the signature reads with 00 01 02.
      {"level 2, forced",
       "chip = 89S52\nlock = 2\n",
       {"-!"},
       protected_id + level2 + "Device type forced to 89S52\n" + released,
       0},
      {"level 2, blank check refused",
       "chip = 89S52\nlock = 2\n",
       {"-!", "-b"},
       protected_id + level2 + "Device type forced to 89S52\n" +
           "Can't read (blank check, verify) fully locked chip\n" + unlock + released,
       10},
      {"level 3",
       "chip = 89S52\nlock = 3\n",
       {},
       protected_id + level3 + "Can't continue\na locked chip hides its signature: " + unlock +
           released,
       30},
      {"level 3, erase first: known after the erase",
       "chip = 89S52\nlock = 3\n",
       {"-ew", "FILE"},
       protected_id + level3 + "Device erased\n" + Connected() +
           "Programming CODE memory\n done\n" + released,
       0},
  });
}

TEST(ChipConnect, ErasingAProtectedChipMakesItReadableAgain) {
  Bench bench("chip = 89S52\nlock = 3\n" + FlashRows(Memory(Image(64, 9))));
  const std::string hex = bench.put("prog.hex", Hex(Image(16)));
  const RunResult run = bench.run({"+89S52", "-ew", hex});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(StateValue(bench.state(), "lock"), "0");
  EXPECT_EQ(Flash(bench.state()), Memory(Image(16))) << "the old bytes survived the erase";
}

// --debug=N shows the traces up to level N: the reset and the identification
// at 1, the command replies and the clock set-up at 2, the lock frames at 3;
// -% and --debug=10 show them all.
TEST(ChipConnect, DebugLevelChoosesHowMuchIsTraced) {
  const std::vector<std::string> traces = {"\t% Reset\n", "\t% Read ID: 0x1E5206\n",
                                           "\t% PgmOn reply", "\t% osc = 800kHz",
                                           "\t% ReadLock command"};
  const struct {
    std::string option;
    size_t shown;  // how many of the traces, from the first
  } cases[] = {{"--debug=0", 0}, {"--debug=1", 2},  {"--debug=2", 4},
               {"--debug=3", 5}, {"--debug=10", 5}, {"-%", 5}};
  for (const auto& c : cases) {
    const RunResult run = Bench("chip = 89S52\n").run({"+89S52", c.option});
    EXPECT_EQ(run.status, 0) << c.option;
    for (size_t i = 0; i < traces.size(); ++i) {
      EXPECT_EQ(run.out.find(traces[i]) != std::string::npos, i < c.shown)
          << c.option << ": " << traces[i] << "\n"
          << run.out;
    }
  }
  const RunResult plain = Bench("chip = 89S52\n").run({"+89S52"});
  EXPECT_EQ(AfterCommand(Bench("chip = 89S52\n").run({"+89S52", "--debug=0"}).out),
            AfterCommand(plain.out));
}

TEST(ChipConnect, Locking) {
  Check({
      {"unlocked to level 3",
       "chip = 89S52\n",
       {"-l3"},
       Connected() + "Device locked to level 3!\n" + released,
       0},
      {"unlocked to level 1",
       "chip = 89S52\n",
       {"-l1"},
       Connected() + "Device locked to level 1!\n" + released,
       0},
      {"level 3 asked for level 2",
       "chip = 89S52\nlock = 3\n",
       {"-!", "-l2"},
       protected_id + level3 + "Device type forced to 89S52\n" +
           "chip already locked to level 3\nDevice locked to level 3!\n" + released,
       0},
      // The lock bits are reported as they are, and the run fails.
      {"lock bits that do not take",
       "chip = 89S52\nfault = lock-stuck\n",
       {"-l3"},
       Connected() + "cant set lock bit 1\nDevice locked to level 0!\n" + released,
       10},
  });
  Bench bench("chip = 89S52\n");
  ASSERT_EQ(bench.run({"+89S52", "-l2"}).status, 0);
  EXPECT_EQ(StateValue(bench.state(), "lock"), "2") << "the chip is not at the level reported";

  // Locking belongs to writing: a read with -l3 leaves the chip unlocked.
  Bench reader("chip = 89S52\n");
  const RunResult run = reader.run({"+89S52", "-r", "-l3", "back.hex"});
  EXPECT_EQ(AfterCommand(run.out),
            Connected() + "Reading CODE memory\n................ done\n" + released);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(StateValue(reader.state(), "lock"), "0");
}

// The lines of out that start with one of the prefixes, in order.
std::string Lines(const std::string& out, const std::vector<std::string>& prefixes) {
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line)) {
    for (const std::string& prefix : prefixes) {
      if (line.rfind(prefix, 0) == 0) {
        kept += line + "\n";
        break;
      }
    }
  }
  return kept;
}

TEST(ChipConnect, LockTracesEachBitWithTheDebugSwitch) {
  Bench bench("chip = 89S52\n");
  const RunResult run = bench.run({"+89S52", "-l3", "-%"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string after_connect = run.out.substr(run.out.find("Not locked\n"));
  const std::string lines =
      Lines(after_connect, {"\t% Lock", "\t% ReadLock", "lock bit", "Device locked"});
  // Replies carry the chip's answer in their last byte: the lock bits in 4..2.
  std::string expected =
      "\t% ReadLock command  0x24000000\n\t% ReadLock reply    0x[0-9A-F]{6}00\n";
  const char* answers[] = {"04", "0C", "1C"};
  for (int n = 1; n <= 3; ++n) {
    expected += "\t% Lock command  0xACE" + std::to_string(n) + "0000\n";
    expected += "\t% Lock reply    0x[0-9A-F]{8}\n";
    expected += "\t% ReadLock command  0x24000000\n";
    expected += std::string("\t% ReadLock reply    0x[0-9A-F]{6}") + answers[n - 1] + "\n";
    expected += "lock bit " + std::to_string(n) + " programmed\n";
  }
  expected += "Device locked to level 3!\n";
  EXPECT_TRUE(std::regex_match(lines, std::regex(expected))) << lines;
}

TEST(ChipConnect, ConnectAndEraseTraceTheirStepsInOrder) {
  Bench bench("chip = 89S52\n");
  const RunResult run = bench.run({"+89S52", "-e", "-%"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string lines =
      Lines(AfterCommand(run.out), {"\t% Reset", "\t% PgmOn", "\t% GetID", "\t% Read ID",
                                    "\t% ReadLock", "\t% Erase", "Device ", "Not locked"});
  const std::string identify =
      "\t% Reset\n"
      "\t% PgmOn reply  0x[0-9A-F]{6}69\n"
      "\t% GetID reply  0x[0-9A-F]{6}1E\n"
      "\t% GetID reply  0x[0-9A-F]{6}52\n"
      "\t% GetID reply  0x[0-9A-F]{6}06\n"
      "\t% Read ID: 0x1E5206\n"
      "Device connected, 89S52 detected\n"
      "\t% ReadLock command  0x24000000\n"
      "\t% ReadLock reply    0x[0-9A-F]{6}00\n"
      "Not locked\n";
  const std::string expected =
      identify + "\t% Erase reply  0x[0-9A-F]{8}\nDevice erased\n" + identify;
  EXPECT_TRUE(std::regex_match(lines, std::regex(expected))) << lines;
}

TEST(ChipConnect, AdapterPowerAndClock) {
  const std::string unclocked = silent + "Can't continue\n" + released;
  Check({
      {"power from the port",
       "chip = 89S52\npower = lpt\n",
       {"-ap"},
       "Power ON\n" + Connected() + released + "Power OFF\n",
       0},
      // Without -ap nothing powers the chip; its MISO reads low.
      {"power from the port not switched on",
       "chip = 89S52\npower = lpt\n",
       {},
       dead + "Can't continue\n" + released,
       30},
      {"outputs left in high impedance",
       "chip = 89S52\n",
       {"-az"},
       Connected() + released + "Adapter disabled\n",
       0},
      {"no crystal, clock generated",
       "chip = 89S52\ncrystal_khz = 0\n",
       {"-o0", "-ew", "FILE"},
       Connected() + "Device erased\n" + Connected() + "Programming CODE memory\n done\n" +
           released,
       0},
      {"no crystal and no clock", "chip = 89S52\ncrystal_khz = 0\n", {}, unclocked, 30},
  });
}

TEST(ChipConnect, AFasterPortThanAssumedStillWaitsLongEnough) {
  // At 250 ns per access, counted writes alone would make every wait a
  // quarter of its time: the erase and each byte write would be cut short.
  Bench bench("chip = 89S52\nport_ns = 250\n" + FlashRows(Memory(Image(4096, 5))));
  const Bytes image = Image(1024);
  const std::string hex = bench.put("prog.hex", Hex(image));
  RunResult run = bench.run({"+89S52", "-ew", hex});
  EXPECT_EQ(run.status, 0) << run.out;
  run = bench.run({"+89S52", "-v", hex});
  EXPECT_EQ(AfterCommand(run.out),
            Connected() + "Verifying CODE memory\n.. done\n passed\n" + released);
  EXPECT_EQ(Flash(bench.state()), Memory(image));
}

}  // namespace
