// The erase counter in the last two bytes of the code memory, and the data
// memory kept across an erase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"

using namespace chip;

namespace {

const std::string small_hex = HexFile({{0x0000, {0x12, 0x34}}});

FlashMap WithCounter(FlashMap flash, uint16_t count) {
  flash[0x1FFE] = static_cast<uint8_t>(count);
  flash[0x1FFF] = static_cast<uint8_t>(count >> 8);
  return flash;
}

struct CounterCase {
  const char* name;
  std::vector<std::string> args;  // after the chip name
  FlashMap before;
  std::string extra;                // further lines of the state file
  std::vector<std::string> output;  // in this order
  FlashMap after;
};

TEST(EraseCounter, CountIsReadBeforeAndWrittenAfterTheErase) {
  const FlashMap code = {{0x0000, 0x12}, {0x0001, 0x34}};
  const CounterCase cases[] = {
      {"first run",
       {"-n", "-ew", "prog.hex"},
       {},
       "",
       {"Number of erases not initialised\n", "Device erased", "Writing erase counter = 1\n",
        "Programming CODE memory"},
       WithCounter(code, 1)},
      {"count of 298",
       {"-n", "-e"},
       WithCounter({{0x0100, 0x00}}, 298),
       "",
       {"Read number of erases 298\n", "Device erased", "Writing erase counter = 299\n"},
       WithCounter({}, 299)},
      {"forced count",
       {"-n500", "-ew", "prog.hex"},
       WithCounter({}, 7),
       "",
       {"Read number of erases 7\n", "Number of erases forced to 500\n", "Device erased",
        "Writing erase counter = 500\n"},
       WithCounter(code, 500)},
      {"counter written and verified",
       {"-n", "-evw", "prog.hex"},
       WithCounter({}, 9),
       "",
       {"Read number of erases 9\n", "Writing erase counter = 10\n", "Verifying CODE memory",
        "Programming CODE memory"},
       WithCounter(code, 10)},
      // A chip at level 2 hides its signature, so only -! reaches its lock
      // level; without -! it counts as unknown. Both get the count 1.
      {"locked chip, forced",
       {"-!", "-n", "-e"},
       WithCounter({}, 5),
       "lock = 2\n",
       {"Can't read erase counter from locked chip\n", "Device erased",
        "Writing erase counter = 1\n"},
       WithCounter({}, 1)},
      {"locked chip",
       {"-n", "-e"},
       WithCounter({}, 5),
       "lock = 2\n",
       {"Can't read number of erases from unknown or locked chip\n",
        "Number of erases forced to 1\n", "Device erased", "Writing erase counter = 1\n"},
       WithCounter({}, 1)},
      {"65534 is the last count",
       {"-n", "-e"},
       WithCounter({}, 65534),
       "",
       {"Read number of erases 65534\n", "Device erased"},
       {}},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.put("prog.hex", small_hex);
    bench.set_chip(c.before, c.extra);
    std::vector<std::string> args = {"+89S52"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = bench.run(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(InOrder(run.out, c.output)) << run.out;
    EXPECT_EQ(bench.flash_map(), c.after);
  }
}

TEST(EraseCounter, AfterTheLastCountTheCounterStartsAgain) {
  Bench bench;
  bench.set_chip(WithCounter({}, 65534));
  RunResult run = bench.run({"+89S52", "-n", "-e"});
  EXPECT_EQ(run.out.find("Writing erase counter"), std::string::npos) << run.out;
  run = bench.run({"+89S52", "-n", "-e"});
  EXPECT_TRUE(InOrder(run.out, {"Number of erases not initialised\n", "Device erased",
                                "Writing erase counter = 1\n"}))
      << run.out;
  EXPECT_EQ(bench.flash_map(), WithCounter({}, 1));
}

TEST(EraseCounter, ACounterByteThatDoesNotTakeStopsTheRunBeforeTheCode) {
  for (const char* mode : {"--byte-reads", "--page-write"}) {
    Bench bench;
    bench.put("prog.hex", small_hex);
    bench.set_chip(WithCounter({}, 9), "fault = bad-cell 1FFE\n");
    const RunResult run = bench.run({"+89S52", "-n", "-evw", "prog.hex", mode});
    EXPECT_EQ(run.status, 10) << mode << "\n" << run.out;
    EXPECT_TRUE(
        EndsWith(AfterCommand(run.out), "Device erased\n" + Connected() +
                                            "Writing erase counter = 10\nProgramming CODE memory\n"
                                            "Poll: can't write byte to CODE memory at 0x1FFE\n" +
                                            released))
        << mode << "\n"
        << run.out;
    const FlashMap page_written = {{0x1FFF, 0x00}};
    EXPECT_EQ(bench.flash_map(), mode[2] == 'p' ? page_written : FlashMap{})
        << mode << ": nothing of the code may be written";
  }
}

TEST(EraseCounter, CodeOnTheCounterBytesWins) {
  Bench bench;
  bench.put("prog.hex", HexFile({{0x1FF0, Bytes(16, 0x00)}}));
  bench.set_chip(WithCounter({}, 3));
  const RunResult run = bench.run({"+89S52", "-n", "-evw", "prog.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(InOrder(run.out, {"Read number of erases 3\n", "Device erased",
                                "Can't write number of erases, locations used for code\n",
                                "Programming CODE memory", "passed"}))
      << run.out;
  EXPECT_EQ(run.out.find("Writing erase counter"), std::string::npos);
  FlashMap zeros;
  for (int a = 0x1FF0; a <= 0x1FFF; ++a) zeros[a] = 0x00;
  EXPECT_EQ(bench.flash_map(), zeros);
}

TEST(EraseCounter, WithoutEraseTheCountIsOnlyReadAndItsBytesAreLeftOut) {
  Bench bench;
  bench.put("prog.hex", HexFile({{0x0000, {0x00}}}));
  const FlashMap counted = WithCounter({}, 298);
  const FlashMap with_code = WithCounter({{0x0000, 0x00}}, 298);
  struct Run {
    std::vector<std::string> args;
    FlashMap chip;
    int status;  // without -n: the two bytes are the code's again
    int status_without_counter;
    std::string seen;
  };
  const Run runs[] = {
      {{"-b"}, counted, 0, 10, "  blank\n"},
      {{"-v+", "prog.hex"}, with_code, 0, 10, "\tfree positions are blank\n"},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.args.front());
    bench.set_chip(r.chip);
    std::vector<std::string> args = {"+89S52", "-n"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    RunResult run = bench.run(args);
    EXPECT_EQ(run.status, r.status) << run.out;
    EXPECT_TRUE(InOrder(run.out, {"Read number of erases 298\n", r.seen})) << run.out;
    EXPECT_EQ(run.out.find("Number of erases forced"), std::string::npos);
    EXPECT_EQ(run.out.find("Writing erase counter"), std::string::npos);
    EXPECT_EQ(bench.flash_map(), r.chip);
    args.erase(args.begin() + 1);  // the same run without -n
    run = bench.run(args);
    EXPECT_EQ(run.status, r.status_without_counter) << run.out;
  }

  bench.set_chip(counted);
  RunResult run = bench.run({"+89S52", "-n", "-r", "back.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(InOrder(run.out, {"Read number of erases 298\n", "Reading CODE memory"}));
  const std::string back = bench.read("back.hex");
  // 8190 bytes: the last record stops at 0x1FFD.
  EXPECT_NE(back.find("\n:0E1FF000"), std::string::npos) << back;
  EXPECT_EQ(back.find("2A01"), std::string::npos) << back;
  EXPECT_EQ(bench.flash_map(), counted);
}

TEST(EraseCounter, UnrecognisedChipGetsCountOneButStopsAfterTheErase) {
  Bench bench(StateFile("0x123456", {{0x0000, 0x12}}));
  const RunResult run = bench.run({"+89S52", "-n", "-e"});
  EXPECT_EQ(run.status, 30) << run.out;
  EXPECT_TRUE(
      InOrder(run.out, {"Can't read number of erases from unknown or locked chip\n",
                        "Number of erases forced to 1\n", "Device erased", "Can't continue\n"}))
      << run.out;
  EXPECT_EQ(run.out.find("Writing erase counter"), std::string::npos);
  EXPECT_EQ(bench.flash_map(), FlashMap{});
}

TEST(KeepDataMemory, ChipWithoutDataMemoryReadsAndWritesNothing) {
  Bench bench;
  bench.put("prog.hex", small_hex);
  const RunResult run = bench.run({"+89S52", "-e-w", "prog.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(InOrder(run.out, {"Saving EEPROM\n", "Reading DATA memory\n", " done\n",
                                "Device erased", "Restoring EEPROM\n", "Programming CODE memory"}))
      << run.out;
  EXPECT_EQ(run.out.find("Programming DATA memory"), std::string::npos);
  EXPECT_EQ(bench.flash_map(), (FlashMap{{0x0000, 0x12}, {0x0001, 0x34}}));
  EXPECT_FALSE(FileExists(bench.path("(eeprom).sav")));
}

TEST(KeepDataMemory, UnrecognisedChipIsNotErased) {
  Bench bench(StateFile("0x123456", {{0x0000, 0x12}}));
  const RunResult run = bench.run({"+89S52", "-e-"});
  EXPECT_EQ(run.status, 30) << run.out;
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "Can't save EEPROM in unknown chip\n" + std::string(released)))
      << run.out;
  EXPECT_EQ(run.out.find("Device erased"), std::string::npos);
  EXPECT_EQ(bench.flash_map(), (FlashMap{{0x0000, 0x12}}));
}

TEST(KeepDataMemory, BlankCheckFailingAfterTheEraseKeepsTheSavedDataInAFile) {
  // A chip whose erase leaves its program in place is not blank after the
  // erase. What was saved, nothing on these chips, replaces an older file.
  Bench bench;
  bench.set_chip({{0x0000, 0x12}}, "fault = erase-fails\n");
  bench.put("(eeprom).sav", "old content\n");
  const RunResult run = bench.run({"+89S52", "-e-", "-b"});
  EXPECT_EQ(run.status, 10) << run.out;
  EXPECT_TRUE(InOrder(run.out, {"Saving EEPROM\n", "Device erased", "  not blank\n"})) << run.out;
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "  not blank\n\tfirst byte that is not blank: 0x0000 holds 12\n"
                       "EEPROM content saved to HEX-file \"(eeprom).sav\"\n" +
                           std::string(released)))
      << run.out;
  EXPECT_EQ(run.out.find("Restoring EEPROM"), std::string::npos);
  EXPECT_EQ(bench.read("(eeprom).sav"), ":00000001FF\n");
}

}  // namespace
