// Programming, verifying, reading back and blank checking a simulated chip:
// what the user sees, the exit status, and what the chip holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const std::string kChip = "chip = 89S52\n";

TEST(ChipProgram, OneRunErasesWritesThenVerifiesAndReadsBackTheSameBytes) {
  const Bytes image = Image(3072);
  Bench bench(kChip + FlashRows(Memory(Image(8192, 7))));  // a chip full of old data
  const std::string hex = bench.put("prog.hex", Hex(image));

  RunResult run = bench.run({"+89S52", "-ew", hex});
  EXPECT_EQ(AfterCommand(run.out), Connected() + "Device erased\n" + Connected() +
                                       "Programming CODE memory\n...... done\n" + released);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Flash(bench.state()), Memory(image)) << "the chip does not hold the file";

  run = bench.run({"+89S52", "-v", hex});
  EXPECT_EQ(AfterCommand(run.out),
            Connected() + "Verifying CODE memory\n...... done\n passed\n" + released);
  EXPECT_EQ(run.status, 0);

  run = bench.run({"+89S52", "-r", "back.hex"});
  EXPECT_EQ(AfterCommand(run.out),
            Connected() + "Reading CODE memory\n................ done\n" + released);
  EXPECT_EQ(run.status, 0);
  if (!HaveProgram("srec_cat")) {
    GTEST_SKIP() << "srec_cat not found: install the package srecord";
  }
  const std::string bin = bench.path("back.bin");
  const RunResult convert = RunProgram({"srec_cat", bench.path("back.hex"), "-Intel", "-fill",
                                        "0xFF", "0", "0x2000", "-o", bin, "-Binary"});
  ASSERT_EQ(convert.status, 0) << "srec_cat does not read the file written by -r\n"
                               << convert.out << convert.err;
  const std::string read_back = ReadBinaryFile(bin);
  EXPECT_EQ(Bytes(read_back.begin(), read_back.end()), Memory(image));
}

TEST(ChipProgram, WritingWithoutEraseClearsBits) {
  // Without an erase a write can only clear bits of the chip's old bytes;
  // 0xFF bytes are written as well.
  Bytes old(4, 0x0F);
  Bench bench(kChip + FlashRows(Memory(old)));
  const Bytes image = {0x0F, 0x03, 0x0C, 0x00, 0xFF};
  const std::string hex = bench.put("prog.hex", Hex(image));
  const RunResult run = bench.run({"+89S52", "-w", hex});
  EXPECT_EQ(AfterCommand(run.out), Connected() + "Programming CODE memory\n done\n" + released);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Flash(bench.state()), Memory(image));
}

TEST(ChipProgram, PollingRequestWarnsAndProgramsAsUsual) {
  Bench bench(kChip);
  const std::string hex = bench.put("prog.hex", Hex(Image(600)));
  const RunResult run = bench.run({"+89S52", "-wp", hex});
  EXPECT_EQ(AfterCommand(run.out), Connected() +
                                       "Programming CODE memory\n"
                                       "Warning: can't use write polling for CODE memory of 89S52\n"
                                       ". done\n" +
                                       released);
  EXPECT_EQ(Flash(bench.state()), Memory(Image(600)));
}

TEST(ChipProgram, BlankCheck) {
  struct Case {
    const char* name;
    Bytes memory;
    std::string report;
    int status;
  };
  const Bytes erased(8192, 0xFF);
  Bytes first_zero = erased;
  first_zero[0] = 0x00;
  Bytes last_used = erased;
  last_used[8191] = 0x7F;
  const std::vector<Case> cases = {
      {"erased chip", erased, "Code: ................ done\n  blank\n", 0},
      // The check stops at the first byte: no dot before " done".
      {"first byte 0x00", first_zero,
       "Code:  done\n  not blank\n\tfirst byte that is not blank: 0x0000 holds 00\n", 10},
      {"last byte used", last_used,
       "Code: ................ done\n  not blank\n\tfirst byte that is not blank: 0x1FFF holds "
       "7F\n",
       10},
  };
  for (const Case& c : cases) {
    Bench bench(kChip + FlashRows(c.memory));
    const RunResult run = bench.run({"+89S52", "-b"});
    EXPECT_EQ(AfterCommand(run.out), Connected() + "Blank check\n" + c.report + released) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

TEST(ChipProgram, VerifyReportsMismatchesAndGaps) {
  // The image is 0x000-0x0FF and 0x200-0x2FF; the chip holds it, changed as
  // each case says.
  Bytes low = Image(256, 3), high = Image(256, 4);
  const std::string hex = HexRecords(low) + Hex(high, 0x200);
  Bytes matching = Memory(low);
  std::copy(high.begin(), high.end(), matching.begin() + 0x200);

  // The line that shows a mismatch of the byte at `at`, changed as below.
  const auto shown = [&](size_t at) {
    char line[48];
    snprintf(line, sizeof line, "\t0x%04zX: expected %02X, read %02X\n", at, matching[at],
             matching[at] == 0x00 ? 0x01 : 0x00);
    return std::string(line);
  };
  struct Case {
    const char* name;
    std::vector<size_t> changed;  // bytes of the chip that differ from the image
    bool all;                     // -v+
    std::string report;
    int status;
  };
  const std::vector<Case> cases = {
      {"match", {}, false, ". done\n passed\n", 0},
      {"one mismatch", {0x10}, false, ". done\nfailed, 1 error \n" + shown(0x10), 10},
      {"three mismatches",
       {0x00, 0x0FF, 0x2FF},
       false,
       ". done\nfailed, 3 errors\n" + shown(0x00) + shown(0x0FF) + shown(0x2FF),
       10},
      // The count tells how many; the first five are shown.
      {"seven mismatches",
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x200},
       false,
       ". done\nfailed, 7 errors\n" + shown(0x01) + shown(0x02) + shown(0x03) + shown(0x04) +
           shown(0x05),
       10},
      // Bytes outside the image are not read without -v+.
      {"gap used, plain verify", {0x150, 0x1000}, false, ". done\n passed\n", 0},
      // -v+ also blank-checks the gaps, counting them in the same dots: the
      // inner gap before " done", the final gap (0x300 to the end) after it.
      {"all, gaps blank",
       {},
       true,
       ". done\n............... passed\n\tfree positions are blank\n",
       0},
      // The inner gap test stops at its first used byte, 0x150.
      {"all, inner gap used",
       {0x150},
       true,
       ". done\n.............. passed\n\tfree positions are NOT blank\n"
       "\tfirst byte that is not blank: 0x0150 holds 00\n",
       10},
      {"all, mismatch and final gap used",
       {0x20, 0x1FFF},
       true,
       ". done\n...............failed, 1 error \n" + shown(0x20) +
           "\tfree positions are NOT blank\n\tfirst byte that is not blank: 0x1FFF holds 00\n",
       10},
  };
  for (const Case& c : cases) {
    Bytes memory = matching;
    for (size_t at : c.changed) memory[at] = memory[at] == 0x00 ? 0x01 : 0x00;
    Bench bench(kChip + FlashRows(memory));
    const std::string file = bench.put("prog.hex", hex);
    const RunResult run = bench.run({"+89S52", c.all ? "-v+" : "-v", file});
    EXPECT_EQ(AfterCommand(run.out), Connected() + "Verifying CODE memory\n" + c.report + released)
        << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

TEST(ChipProgram, VerifyTracesEachMismatchWithTheDebugSwitch) {
  Bytes memory = Memory(Image(32));
  memory[0x11] = 0x5A ^ 0xFF;
  Bytes image = Image(32);
  image[0x11] = 0x5A;
  Bench bench(kChip + FlashRows(memory));
  const std::string hex = bench.put("prog.hex", Hex(image));
  const RunResult run = bench.run({"+89S52", "-v", "-%", hex});
  EXPECT_NE(run.out.find("\t% 00000011: expected 5A, read A5\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 10);
}

TEST(ChipProgram, TheEraseCounterBytesLieOutsideTheBlankCheckAndTheGapTest) {
  // An erased 89S51 whose counter (0xFFE, low byte first) holds 5: the blank
  // check and the final gap test of -v+ end at 0xFFD.
  Bytes memory(4096, 0xFF);
  memory[0xFFE] = 0x05;
  memory[0xFFF] = 0x00;
  Bench bench("chip = 89S51\n" + FlashRows(memory));
  const std::string hex = bench.put("prog.hex", Hex({0xFF}));
  const std::string connected = Connected("89S51") + "Read number of erases 5\n";
  RunResult run = bench.run({"+89S51", "-n", "-b", "-%"});
  const std::string out = run.out.substr(run.out.find("Device connected"));
  EXPECT_EQ(out.substr(0, out.find("\t% simulated time")),
            "Device connected, 89S51 detected\n\t% ReadLock command  0x24000000\n"
            "\t% ReadLock reply    0xFFFFFF00\nNot locked\nRead number of erases 5\n"
            "Blank check\nCode: \t% IsBlank from 0x0 to 0xFFD\n....... done\n  blank\n" +
                std::string(released));
  EXPECT_EQ(run.status, 0);
  run = bench.run({"+89S51", "-n", "-v+", hex});
  EXPECT_EQ(AfterCommand(run.out), connected +
                                       "Verifying CODE memory\n done\n....... passed\n"
                                       "\tfree positions are blank\n" +
                                       released);
  EXPECT_EQ(run.status, 0);
}

TEST(ChipProgram, WriteTraceCountsTheBytesSentAndAnEraseSkipsThe0xFFBytesOfByteWrites) {
  Bench bench(kChip);
  const std::string hex = bench.put("prog.hex", Hex({0x11, 0xFF, 0x22, 0xFF}));
  RunResult run = bench.run({"+89S52", "-w", "-%", hex});
  EXPECT_NE(run.out.find("\n\t% 4 bytes writed\n done\n"), std::string::npos) << run.out;
  run = bench.run({"+89S52", "-ew", "-%", hex});
  EXPECT_NE(run.out.find("\n\t% 2 bytes writed\n done\n"), std::string::npos) << run.out;
  EXPECT_EQ(Flash(bench.state()), Memory({0x11, 0xFF, 0x22, 0xFF}));
  // A page write takes every byte of the file into its page.
  run = bench.run({"+89S52", "-ew", "-%", "--page-write", hex});
  EXPECT_NE(run.out.find("\n\t% 4 bytes writed\n done\n"), std::string::npos) << run.out;
  EXPECT_EQ(Flash(bench.state()), Memory({0x11, 0xFF, 0x22, 0xFF}));
}

}  // namespace
