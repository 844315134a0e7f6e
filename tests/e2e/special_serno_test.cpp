// Serial numbers from a file, written into each chip and counted up after
// every successful write; and every refusal of the special data commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"

using namespace chip;

namespace {

// Code that ends in 16 zero bytes at 0x1FF0, the last row of an 89S52.
const std::string tail_hex = HexFile({{0x1FF0, Bytes(16, 0x00)}});

TEST(Serno, EachWriteGetsTheNextNumber) {
  Bench bench;
  bench.put("prog.hex", tail_hex);
  bench.put("sn.txt", "41\n");
  for (int number : {41, 42}) {
    SCOPED_TRACE(number);
    const RunResult run = bench.run({"+89S52", "-ew", "-c*SERNO1=1FFC,sn.txt", "prog.hex"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(InOrder(run.out, {"Chip serial number is " + std::to_string(number) + "\n",
                                  "Device erased", "Programming CODE memory"}))
        << run.out;
    EXPECT_EQ(bench.flash_map()[0x1FFC], number);
    EXPECT_EQ(bench.flash_map()[0x1FFB], 0x00);
    EXPECT_EQ(bench.read("sn.txt"), std::to_string(number + 1) + "\n");
  }

  // A verify compares the chip with the number the file holds and leaves the
  // file as it is, whether the chip matches or not.
  bench.put("sn.txt", "42 spare text\n");
  RunResult run = bench.run({"+89S52", "-v", "-c*SERNO1=1FFC,sn.txt", "prog.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(InOrder(run.out, {"Chip serial number is 42\n", "Verifying CODE memory", "passed"}))
      << run.out;
  EXPECT_EQ(bench.read("sn.txt"), "42 spare text\n");

  bench.put("sn.txt", "43\n");
  run = bench.run({"+89S52", "-v", "-c*SERNO1=1FFC,sn.txt", "prog.hex"});
  EXPECT_EQ(run.status, 10) << run.out;
  EXPECT_TRUE(InOrder(run.out, {"Chip serial number is 43\n", "failed, 1 error \n"})) << run.out;
  EXPECT_EQ(bench.read("sn.txt"), "43\n");
}

TEST(Serno, LdiFormKeepsTheOpcodeNibbles) {
  Bench bench;
  bench.put("prog.hex", HexFile({{0x100, {0xE0, 0xE0}}}));
  bench.put("sn.txt", "26\n");
  const RunResult run = bench.run({"+89S52", "-ew", "-c?SERNO1=100,sn.txt", "prog.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(bench.flash_map(), (FlashMap{{0x100, 0xEA}, {0x101, 0xE1}}));
  EXPECT_EQ(bench.read("sn.txt"), "27\n");
}

TEST(Serno, FourBytesFitTheLastRowOnlyWithoutTheCounter) {
  Bench bench;
  bench.put("prog.hex", tail_hex);
  bench.put("sn.txt", "305419896\n");  // 0x12345678
  RunResult run = bench.run({"+89S52", "-ew", "-c*SERNO4=1FFC,sn.txt", "prog.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  const FlashMap written = bench.flash_map();
  EXPECT_EQ(written.at(0x1FFC), 0x78);
  EXPECT_EQ(written.at(0x1FFD), 0x56);
  EXPECT_EQ(written.at(0x1FFE), 0x34);
  EXPECT_EQ(written.at(0x1FFF), 0x12);
  EXPECT_EQ(bench.read("sn.txt"), "305419897\n");

  // With the counter on, its two bytes are no longer the code's: refused
  // before anything is erased.
  run = bench.run({"+89S52", "-n", "-ew", "-c*SERNO4=1FFC,sn.txt", "prog.hex"});
  EXPECT_EQ(run.status, 70) << run.out;
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "SERNO destination address too large\n" + std::string(released)))
      << run.out;
  EXPECT_EQ(bench.flash_map(), written);
  EXPECT_EQ(bench.read("sn.txt"), "305419897\n");
}

TEST(Serno, FailedUpdateOfTheFileTellsTheNextNumberAndKeepsTheOld) {
  Bench bench;
  bench.put("prog.hex", tail_hex);
  bench.put("sn.txt", "41\n");
  // The disk is full: the new number cannot be written after the chip was.
  // The chip is held in memory, so that the serial file is the only file the
  // run writes.
  RunOptions options;
  options.dir = bench.dir();
  options.file_size_limit = 1;
  const RunResult run =
      RunKestrel({"+89S52", "--sim", "-ew", "-c*SERNO1=1FFC,sn.txt", "prog.hex"}, options);
  EXPECT_EQ(run.status, 50) << run.out;
  EXPECT_TRUE(InOrder(run.out, {"Chip serial number is 41\n", "Programming CODE memory"}))
      << run.out;
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "Can't write sn.txt\nnext serial number is 42" + std::string(released)))
      << run.out;
  EXPECT_EQ(bench.read("sn.txt"), "41\n");
  EXPECT_EQ(FilesIn(bench.dir()), (std::vector<std::string>{"prog.hex", "sn.txt"}))
      << "a temporary file was left";
}

TEST(Serno, LongFileNamesWork) {
  Bench bench;
  bench.put("prog.hex", tail_hex);
  const std::string serial(250, 'n');
  bench.put(serial, "41\n");
  const std::string state(250, 's');
  RunOptions options;
  options.dir = bench.dir();
  const RunResult run = RunKestrel(
      {"+89S52", "--sim=" + state, "-ew", "-c*SERNO1=1FFC," + serial, "prog.hex"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(bench.read(serial), "42\n");
  EXPECT_EQ(FlashMapOf(bench.read(state))[0x1FFC], 41);
}

// Every refusal: the command line, the files beside it, and how the output
// ends. The chip is never erased or written.
struct Refusal {
  std::vector<std::string> args;  // after the chip name
  std::string serial;             // content of sn.txt; none when empty
  std::string tail;               // how the output ends
  int status;
};

TEST(Serno, RefusalsStopTheRunBeforeTheChipIsTouched) {
  const std::string extension = "Invalid HEX file switch extension ";
  const std::string release = released;
  const Refusal cases[] = {
      {{"-w", "-d?BYTES1=0,00", "prog.hex"}, "", extension + "'-d?BYTES1=0,00'\n", 70},
      {{"-!c*SERNO=,x"}, "", extension + "'-c*SERNO=,x'\n", 70},
      {{"-c*FOO=0"}, "", extension + "'-c*FOO=0'\n", 70},
      {{"-C*SERNO1=0,a", "-d*serno2=0,b"},
       "",
       "Can't handle two specail code/data commands of one type\n",
       70},
      {{"-w", "-c*SERNO5=1FF0,sn.txt", "prog.hex"}, "1", "Invalid SERNO length\n" + release, 70},
      {{"-v", "-c*SERNO0=1FF0,sn.txt", "prog.hex"}, "1", "Invalid SERNO length\n" + release, 70},
      {{"-w", "-c?SERNO3=1FFB,sn.txt", "prog.hex"},
       "1",
       "SERNO destination address too large\n" + release,
       70},
      {{"-w", "-c*SERNO1=1FF0,sn.txt", "empty.hex"},
       "1",
       "No hex records for FLASH, can't insert SERNO\n" + release,
       70},
      {{"-w", "-d*BYTES1=0,AA", "prog.hex"},
       "",
       "No hex records for EEPROM, can't insert BYTES\n" + release,
       70},
      {{"-w", "-c*SERNO2=1FEF,sn.txt", "prog.hex"},
       "1",
       "HEX record for SERNO not found\n" + release,
       50},
      {{"-w", "-c?BYTES1=1FFF,00", "prog.hex"},
       "",
       "HEX record for BYTES not found\n" + release,
       50},
      {{"-w", "-c*SERNO1=1FF0,missing.txt", "prog.hex"},
       "",
       "Can't open missing.txt\ncreate it with the first number (a line such as 1000)\n" + release,
       50},
      {{"-w", "-c*SERNO1=1FF0,sn.txt", "prog.hex"}, "none", "Can't read sn.txt\n" + release, 50},
  };
  for (const Refusal& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    Bench bench;
    bench.put("prog.hex", tail_hex);
    bench.put("empty.hex", ":00000001FF\n");
    if (!c.serial.empty()) bench.put("sn.txt", c.serial);
    bench.set_chip({{0x0000, 0x12}});
    std::vector<std::string> args = {"+89S52"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = bench.run(args);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(EndsWith(AfterCommand(run.out), c.tail)) << run.out;
    EXPECT_EQ(run.out.find("Device erased"), std::string::npos);
    EXPECT_EQ(bench.flash_map(), (FlashMap{{0x0000, 0x12}}));
    if (!c.serial.empty()) {
      EXPECT_EQ(bench.read("sn.txt"), c.serial);
    }
  }
}

TEST(Serno, CommandsHaveNoEffectWithoutWriteOrVerify) {
  // Not even the length is tested, and the missing file is never opened.
  Bench bench;
  bench.set_chip({{0x0010, 0x5A}});
  const RunResult run =
      bench.run({"+89S52", "-r", "-c*SERNO5=0,missing.txt", "-c*BYTES1=10,AA", "back.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("serial number"), std::string::npos);
  EXPECT_NE(bench.read("back.hex")
                .find(":10001000"
                      "5AFF"),
            std::string::npos);
  EXPECT_EQ(bench.flash_map(), (FlashMap{{0x0010, 0x5A}}));
}

}  // namespace
