// The chips of the family beside the 89S5x: the 89S8253 with its EEPROM,
// fuses and user row, and the 89S2051/4051, on the simulated target: what a
// run prints, its exit code and what the chip holds afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

constexpr size_t kS8253Code = 12288, kEeprom = 2048, kUserRow = 64;

struct Family {
  const char* name;
  size_t code;
  size_t eeprom;  // 0: none
};
const Family kFamily[] = {
    {"89S8253", kS8253Code, kEeprom},
    {"89S2051", 2048, 0},
    {"89S4051", 4096, 0},
};

// A state file of the chip with these memories and further lines.
std::string Board(const std::string& chip, const Bytes& flash, const Bytes& eeprom = {},
                  const std::string& more = "") {
  std::string state = "chip = " + chip + "\n" + more + MemoryRows("flash:", flash);
  if (!eeprom.empty()) state += MemoryRows("eeprom:", eeprom);
  return state;
}

// The bytes of an Intel HEX file's data records, in a memory of size bytes.
Bytes FromHex(const std::string& text, size_t size) {
  Bytes memory(size, 0xFF);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 11 || line[0] != ':' || line.compare(7, 2, "00") != 0) continue;
    const unsigned count = std::stoul(line.substr(1, 2), nullptr, 16);
    const unsigned address = std::stoul(line.substr(3, 4), nullptr, 16);
    for (unsigned i = 0; i < count && address + i < size; ++i) {
      memory[address + i] =
          static_cast<uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
    }
  }
  return memory;
}

Bytes Eeprom(const std::string& state) { return Rows(state, "eeprom:", kEeprom); }
Bytes UserRow(const std::string& state) { return Rows(state, "user_row:", kUserRow); }

// Every chip, erased, written and verified by bytes and by pages, whatever
// it answers while a write is busy; the 89S8253's EEPROM with its code.
TEST(ChipFamily, EachChipIsIdentifiedErasedWrittenAndVerified) {
  for (const Family& f : kFamily) {
    for (const char* busy : {"complement", "toggle", "stale"}) {
      for (const char* mode : {"bytes", "--page-write"}) {
        const std::string name = std::string(f.name) + ", " + busy + ", " + mode;
        const Bytes code = Image(f.code, 5), data = Image(f.eeprom, 6);
        Bench bench(Board(f.name, Image(f.code, 1), f.eeprom ? Image(f.eeprom, 2) : Bytes(),
                          "busy_read = " + std::string(busy) + "\n"));
        std::vector<std::string> args = {std::string("+").append(f.name), "-evw",
                                         bench.put("code.hex", Hex(code))};
        if (f.eeprom) args.insert(args.end(), {"-d", bench.put("eeprom.hex", Hex(data))});
        if (mode[0] == '-') args.push_back(mode);
        const RunResult run = bench.run(args);
        EXPECT_TRUE(InOrder(run.out, {Connected(f.name), "Device erased\n", Connected(f.name),
                                      "Programming CODE memory\n", " passed\n"}))
            << name << "\n"
            << run.out;
        if (f.eeprom) {
          EXPECT_TRUE(InOrder(
              run.out, {"Programming DATA memory\n", "Verifying DATA memory\n", " passed\n"}))
              << name << "\n"
              << run.out;
          EXPECT_EQ(Eeprom(bench.state()), data) << name;
        }
        EXPECT_EQ(run.status, 0) << name << "\n" << run.out;
        EXPECT_EQ(Flash(bench.state(), f.code), code) << name;
      }
    }
  }
}

// The README's command on a fresh simulated 89S8253.
TEST(ChipFamily, AFreshS8253TakesBothMemories) {
  Bench bench;
  const Bytes code = Image(3000, 7), data = Image(300, 8);
  const RunResult run = bench.run({"+89S8253", "-evw", bench.put("code.hex", Hex(code)), "-d",
                                   bench.put("eeprom.hex", Hex(data))});
  EXPECT_EQ(AfterCommand(run.out),
            Connected("89S8253") + "Device erased\n" + Connected("89S8253") +
                "Programming CODE memory\n..... done\nVerifying CODE memory\n..... done\n passed\n"
                "Programming DATA memory\n......... done\nVerifying DATA memory\n"
                "......... done\n passed\n" +
                released);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Flash(bench.state(), kS8253Code), Memory(code, kS8253Code));
  EXPECT_EQ(Eeprom(bench.state()), Memory(data, kEeprom));
}

// One file: what lies at and above 3000H is the EEPROM from address 0; what
// lies beyond the EEPROM does not fit.
TEST(ChipFamily, OneFileIsSplitAtTheCodeSize) {
  const Bytes code = Image(0x100, 3), data = Image(0x40, 4);
  Bench bench;
  const std::string file = bench.put("all.hex", HexFile({{0x2FF0, code}, {0x3000 + 0x7C0, data}}));
  const RunResult run = bench.run({"+89S8253", "-evw", file});
  EXPECT_EQ(run.status, 0) << run.out;
  Bytes flash(kS8253Code, 0xFF), eeprom(kEeprom, 0xFF);
  for (size_t i = 0; i < code.size(); ++i)
    (0x2FF0 + i < 0x3000 ? flash[0x2FF0 + i] : eeprom[0x2FF0 + i - 0x3000]) = code[i];
  for (size_t i = 0; i < data.size(); ++i) eeprom[0x7C0 + i] = data[i];
  EXPECT_EQ(Flash(bench.state(), kS8253Code), flash);
  EXPECT_EQ(Eeprom(bench.state()), eeprom);

  const std::string beyond = bench.put("beyond.hex", HexFile({{0x3000 + 0x7F0, data}}));
  const RunResult too_far = bench.run({"+89S8253", "-ew", beyond});
  EXPECT_TRUE(EndsWith(AfterCommand(too_far.out),
                       "Can't fit data part of input file in DATA memory\n"
                       "beyond.hex holds bytes at 0x3800-0x382F; the 89S8253's CODE "
                       "memory is 0x0000-0x2FFF and its DATA memory is 0x0000-0x07FF\n" +
                           std::string(released)))
      << too_far.out;
  EXPECT_EQ(too_far.status, 50);
  EXPECT_EQ(Eeprom(bench.state()), eeprom) << "nothing was erased";
}

// -e- keeps the EEPROM across the erase; when the erased chip fails its
// blank check, the EEPROM is kept in "(eeprom).sav".
TEST(ChipFamily, EraseKeepsTheEepromWithMinusEMinus) {
  const Bytes data = Memory(Image(500, 9), kEeprom), code = Image(700, 10);
  Bench bench(Board("89S8253", Image(kS8253Code, 11), data));
  const RunResult run = bench.run({"+89S8253", "-e-", "-vw", bench.put("code.hex", Hex(code))});
  EXPECT_TRUE(InOrder(run.out, {"Saving EEPROM\nReading DATA memory\n", "Device erased\n",
                                "Restoring EEPROM\nProgramming DATA memory\n",
                                "Programming CODE memory\n", " passed\n"}))
      << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Eeprom(bench.state()), data);
  EXPECT_EQ(Flash(bench.state(), kS8253Code), Memory(code, kS8253Code));

  Bench failing(Board("89S8253", Image(kS8253Code, 11), data, "fault = erase-fails\n"));
  const RunResult stopped =
      failing.run({"+89S8253", "-e-", "-b", "-w", failing.put("code.hex", Hex(code))});
  EXPECT_TRUE(InOrder(stopped.out, {"Saving EEPROM\n", "Device erased\n", "  not blank\n",
                                    "EEPROM content saved to HEX-file \"(eeprom).sav\"\n"}))
      << stopped.out;
  EXPECT_EQ(stopped.status, 10);
  EXPECT_EQ(FromHex(failing.read("(eeprom).sav"), kEeprom), data);
}

// -b with D checks the EEPROM; -w+ fills its gaps and -v then checks them.
TEST(ChipFamily, BlankCheckAndGapsOfTheEeprom) {
  const Bytes data = Memory(Image(64, 12), kEeprom);
  Bench bench(Board("89S8253", {}, data));
  const RunResult blank = bench.run({"+89S8253", "-bd"});
  EXPECT_TRUE(InOrder(blank.out, {"Blank check\nData: ", "  not blank\n"})) << blank.out;
  EXPECT_EQ(blank.status, 10);

  // The file covers 0..0F only: the rest of the EEPROM holds data, so its
  // free positions are not blank, and -w+ cannot make them so without an
  // erase (a write only clears bits).
  const std::string part = bench.put("part.hex", Hex(Bytes(data.begin(), data.begin() + 16)));
  const RunResult gaps = bench.run({"+89S8253", "-v+", "-d", part});
  EXPECT_TRUE(InOrder(gaps.out,
                      {"Verifying DATA memory\n", " passed\n", "\tfree positions are NOT blank\n"}))
      << gaps.out;
  EXPECT_EQ(gaps.status, 10);
  const RunResult fill = bench.run({"+89S8253", "-w+", "-d", part});
  EXPECT_TRUE(EndsWith(AfterCommand(fill.out),
                       "Poll: can't write byte to DATA memory at 0x10\n"
                       "EEPROM bits only go from 1 to 0 here: erase first (-e)\n" +
                           std::string(released)))
      << fill.out;
  EXPECT_EQ(fill.status, 10);

  const RunResult erased = bench.run({"+89S8253", "-e", "-bd", "-vw+", "-d", part});
  EXPECT_TRUE(InOrder(erased.out, {"Data: ", "  blank\n", "\tfree positions are blank\n"}))
      << erased.out;
  EXPECT_EQ(erased.status, 0);
}

// -r reads the code, the EEPROM and the user row into their files.
TEST(ChipFamily, ReadTakesEachMemoryIntoItsFile) {
  const Bytes code = Image(kS8253Code, 13), data = Image(kEeprom, 14), row = Image(kUserRow, 15);
  Bench bench(Board("89S8253", code, data) + MemoryRows("user_row:", row));
  const RunResult run =
      bench.run({"+89S8253", "-r", "code.hex", "eeprom.hex", "--user-row=row.hex"});
  EXPECT_EQ(AfterCommand(run.out), Connected("89S8253") +
                                       "Reading CODE memory\n........................ done\n"
                                       "Reading DATA memory\n" +
                                       std::string(64, '.') +
                                       " done\n"
                                       "Reading USER row\n.. done\n" +
                                       released);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(FromHex(bench.read("code.hex"), kS8253Code), code);
  EXPECT_EQ(FromHex(bench.read("eeprom.hex"), kEeprom), data);
  EXPECT_EQ(FromHex(bench.read("row.hex"), kUserRow), row);
}

// The lock levels with each chip's own lock bits, read back on the next run.
TEST(ChipFamily, LockLevelsAreSetAndReadBack) {
  const char* const texts[] = {
      nullptr, "Locked to level 1 - MOVC restricted, programming disabled\n",
      "Locked to level 2 - MOVC restricted, programming and reading disabled\n",
      "Locked to level 3 - MOVC restricted, programming, reading\n"};
  struct Case {
    const char* chip;
    int top;
  } cases[] = {{"89S8253", 3}, {"89S2051", 2}};
  for (const Case& c : cases) {
    for (int level = 1; level <= c.top; ++level) {
      const std::string name = std::string(c.chip) + " -l" + std::to_string(level);
      Bench bench;
      const RunResult run =
          bench.run({std::string("+").append(c.chip), "-ew", "-l" + std::to_string(level),
                     bench.put("code.hex", Hex(Image(100)))});
      EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                           "Device locked to level " + std::to_string(level) + "!\n" + released))
          << name << "\n"
          << run.out;
      EXPECT_EQ(run.status, 0) << name;
      EXPECT_EQ(StateValue(bench.state(), "lock"), std::to_string(level)) << name;
      const RunResult again = bench.run({std::string("+").append(c.chip)});
      EXPECT_NE(again.out.find(texts[level]), std::string::npos) << name << "\n" << again.out;
    }
  }
  Bench bench;
  const RunResult three =
      bench.run({"+89S2051", "-w", "-l3", bench.put("code.hex", Hex(Image(10)))});
  EXPECT_TRUE(EndsWith(AfterCommand(three.out), "The 89S2051 has the lock levels 1 to 2 only\n"))
      << three.out;
  EXPECT_EQ(three.status, 70);
}

// A fuse list changes only the fuses it names, after the memories; -v
// compares them.
TEST(ChipFamily, FuseListsAreWrittenAndCompared) {
  Bench bench;  // shipped: isp=on, x2=off, userrow=on, clock=crystal
  const RunResult run = bench.run({"+89S8253", "-w", "-Fx2=on,userrow=off"});
  EXPECT_EQ(AfterCommand(run.out), Connected("89S8253") +
                                       "Programming fuses\n"
                                       "\tread     isp=on, x2=off, userrow=on, clock=crystal\n"
                                       "\twritten  isp=on, x2=on, userrow=off, clock=crystal\n" +
                                       released);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(StateValue(bench.state(), "fuses"), "1100");

  const RunResult same = bench.run({"+89S8253", "-v", "-fX2=ON"});
  EXPECT_EQ(AfterCommand(same.out), Connected("89S8253") + "Verifying fuses\n passed\n" + released);
  EXPECT_EQ(same.status, 0);
  const RunResult differ = bench.run({"+89S8253", "-v", "-Fclock=crystal,userrow=on"});
  EXPECT_TRUE(InOrder(
      differ.out,
      {"Verifying fuses\n", "failed, the chip holds isp=on, x2=on, userrow=off, clock=crystal\n"}))
      << differ.out;
  EXPECT_EQ(differ.status, 10);

  // With the memories and a lock level: the fuses after the memories, the
  // lock bits last.
  const RunResult all =
      bench.run({"+89S8253", "-evw", "-l2", "-Fx2=off", bench.put("code.hex", Hex(Image(200))),
                 "-d", bench.put("eeprom.hex", Hex(Image(20)))});
  EXPECT_TRUE(InOrder(all.out, {"Verifying CODE memory\n", "Verifying DATA memory\n",
                                "Programming fuses\n", "\twritten  isp=on, x2=off, ",
                                "Verifying fuses\n passed\n", "Device locked to level 2!\n"}))
      << all.out;
  EXPECT_EQ(all.status, 0);
}

// The fuses that make a chip hard to reach again need a '!'; lists that are
// no lists, and chips without fuses, are refused before anything is touched.
TEST(ChipFamily, FuseListsThatAreRefused) {
  struct Case {
    const char* chip;
    const char* list;
    const char* message;
  } cases[] = {
      {"89S8253", "-Fisp=off",
       "-FISP=OFF: isp=off disables serial programming: only a 12 V parallel programmer enables "
       "it again. Write isp=off! to do it all the same\n"},
      {"89S8253", "-Fx2=on,clock=external",
       "-FX2=ON,CLOCK=EXTERNAL: clock=external makes the chip run on a clock at XTAL1 alone: on a "
       "board with a crystal it stops, and serial programming then needs a clock on XTAL1. Write "
       "clock=external! to do it all the same\n"},
      {"89S8253", "-Fturbo=on",
       "-FTURBO=ON: no fuse 'TURBO': the fuses are isp, x2, userrow, clock\n"},
      {"89S8253", "-Fx2", "-FX2: X2 needs a value: X2=...\n"},
      {"89S8253", "-Fx2=fast", "-FX2=FAST: no value 'FAST' for x2: on or off\n"},
      {"89S8253", "-Fx2=on,x2=off", "-FX2=ON,X2=OFF: x2 is given twice\n"},
      {"89S8253", "-Fx2=on,", "-FX2=ON,: an empty item\n"},
      {"89S52", "-Fx2=on", "The 89S51/89LS51/89S52/89LS52 have no fuses\n"},
      {"89S2051", "-Fx2=on", "kestrel does not support the fuses of the 89S2051\n"},
  };
  for (const Case& c : cases) {
    Bench bench;
    const RunResult run = bench.run({std::string("+").append(c.chip), "-w", c.list});
    EXPECT_TRUE(EndsWith(AfterCommand(run.out), c.message)) << c.list << "\n" << run.out;
    EXPECT_EQ(run.out.find("Device connected"), std::string::npos) << c.list;
    EXPECT_EQ(run.status, 70) << c.list;
  }
}

// Confirmed, isp=off is written: the chip then takes no serial commands.
TEST(ChipFamily, SerialProgrammingOffConfirmedLeavesAChipThatDoesNotAnswer) {
  Bench bench;
  const RunResult run = bench.run({"+89S8253", "-w", "-Fisp=off!"});
  EXPECT_TRUE(InOrder(run.out, {"\twritten  isp=off, x2=off, userrow=on, clock=crystal\n"}))
      << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(StateValue(bench.state(), "fuses"), "1011");
  const RunResult after = bench.run({"+89S8253"});
  EXPECT_NE(after.out.find("No chip answers"), std::string::npos) << after.out;
  EXPECT_EQ(after.status, 30);
}

// The user row is written where Fuse3 allows it, compared with -v, and
// refused where it does not or the chip has none.
TEST(ChipFamily, UserRowIsWrittenWhereFuse3AllowsIt) {
  const Bytes row = Image(kUserRow, 16);
  Bench bench;
  const std::string file = bench.put("row.hex", Hex(row));
  const RunResult run = bench.run({"+89S8253", "-vw", "--user-row=" + file});
  EXPECT_EQ(AfterCommand(run.out),
            Connected("89S8253") +
                "Programming USER row\n.. done\nVerifying USER row\n.. done\n"
                " passed\n" +
                released);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(UserRow(bench.state()), row);

  Bench locked(Board("89S8253", {}, {}, "fuses = 1110\n"));
  const RunResult refused =
      locked.run({"+89S8253", "-w", "--user-row=" + locked.put("row.hex", Hex(row))});
  EXPECT_TRUE(EndsWith(AfterCommand(refused.out),
                       "Can't write the user row: Fuse3 disables its writes "
                       "(-Fuserrow=on enables them)\n" +
                           std::string(released)))
      << refused.out;
  EXPECT_EQ(refused.status, 10);

  const RunResult too_long =
      bench.run({"+89S8253", "-w", "--user-row=" + bench.put("long.hex", Hex(Image(65)))});
  EXPECT_TRUE(EndsWith(AfterCommand(too_long.out),
                       "Can't fit long.hex in USER row\nlong.hex holds a byte at 0x0040; the "
                       "89S8253's USER row is 0x0000-0x003F\n" +
                           std::string(released)))
      << too_long.out;
  EXPECT_EQ(too_long.status, 50);
  const RunResult none = bench.run({"+89S52", "-w", "--user-row=" + file});
  EXPECT_TRUE(EndsWith(AfterCommand(none.out), "The 89S52 has no user signature row\n"))
      << none.out;
  EXPECT_EQ(none.status, 70);
}

// Each chip asked for another is told apart from it by the signature, in
// whatever SPI mode either speaks.
TEST(ChipFamily, TheProbeTellsTheChipsApart) {
  const char* const chips[] = {"89S52", "89S8253", "89S2051", "89S4051"};
  for (const char* board : chips) {
    for (const char* asked : chips) {
      if (std::string(board) == asked) continue;
      const std::string name = std::string(asked) + " asked, " + board + " on the board";
      Bench bench(Board(board, {}));
      const RunResult run = bench.run({std::string("+").append(asked)});
      EXPECT_TRUE(InOrder(run.out, {"Device connected, " + std::string(board) + " detected\n",
                                    "Requested <" + std::string(asked) + ">, detected <" + board +
                                        ">\nCan't continue\n"}))
          << name << "\n"
          << run.out;
      EXPECT_EQ(run.status, 30) << name;
    }
  }
}

}  // namespace
