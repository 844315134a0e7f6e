// HEX files as a user meets them: what kestrel says about a broken file, the
// checksum question, a file that lies above 2 GB, and the sdcc example
// program on a simulated chip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const std::string kChip = "chip = 89S52\n";

struct Case {
  const char* name;
  std::string content;
  std::string out;  // after the echoed command
};

template <size_t N>
void CheckBrokenFiles(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    Bench bench(kChip);
    const std::string hex = bench.put("bad.hex", c.content);
    const RunResult run = bench.run({"+89S52", "-ew", hex});
    EXPECT_EQ(AfterCommand(run.out), c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 50) << c.name;
    EXPECT_EQ(Flash(bench.state()), Bytes(8192, 0xFF)) << c.name << ": the chip was written";
  }
}

TEST(HexFile, BrokenFilesStopTheRunBeforeTheChipIsTouched) {
  const std::string at1 = "bad.hex, line 1\n";
  const Case cases[] = {
      {"a line without a colon", "0100000055AA\n:00000001FF\n",
       "Invalid HEX line\n'0100000055AA'\n" + at1},
      {"a header that does not scan", ":01\n", "Invalid HEX line\n':01'\n" + at1},
      {"a character after the checksum", ":0100000055AA0\n:00000001FF\n",
       "Invalid HEX line\n':0100000055AA0'\n" + at1},
      {"a pair that is no number", ":01000000XXAA\n", "Invalid HEX line\n':01000000XXAA'\n" + at1},
      {"a data record without data", ":0000000000\n", "Invalid HEX line\n':0000000000'\n" + at1},
      {"an address record with one byte", ":0100000401FA\n",
       "Invalid HEX line\n':0100000401FA'\n" + at1},
      {"record type 06", ":00000006FA\n", "Unknown HEX record type 0x 6\n"},
      {"no end-of-file record", ":0100000055AA\n", "Unexpected end of file 'bad.hex'\n"},
      {"a NUL byte in a line",
       std::string(":01000000\0"
                   "55AA\n:00000001FF\n",
                   23),
       "Invalid HEX line\n':01000000'\nbad.hex, line 1: a binary file, not Intel HEX text\n"},
      {"two records for one address", ":0100000055AA\n:0100000055AA\n:00000001FF\n",
       "HEX file records overlapped in addresses 0x0-0x0\n"},
  };
  CheckBrokenFiles(cases);

  // A folder is no file to read, as a missing file is not.
  for (const char* name : {"missing.hex", "folder"}) {
    Bench bench(kChip);
    mkdir(bench.path("folder").c_str(), 0700);
    const RunResult run = bench.run({"+89S52", "-w", name});
    EXPECT_EQ(AfterCommand(run.out), "File '" + std::string(name) + "' not found\n");
    EXPECT_EQ(run.status, 50);
  }
}

// A stream of NUL bytes has no lines: the reader stops at its first byte
// instead of reading blank lines without end.
TEST(HexFile, AStreamOfNulBytesIsAnInvalidLine) {
  Bench bench(kChip);
  RunOptions options;
  options.timeout_seconds = 30;
  const RunResult run = bench.run({"+89S52", "-w", "/dev/zero"}, options);
  EXPECT_EQ(AfterCommand(run.out),
            "Invalid HEX line\n''\n/dev/zero, line 1: a binary file, not Intel HEX text\n");
  EXPECT_EQ(run.status, 50);
}

// What a broken file holds is quoted safely: a line with control bytes (a
// binary file, an escape sequence) is quoted only up to its first byte that
// is not printable and called binary, so that no such byte reaches the
// terminal, nor 300 escapes; other bytes above 0x7E show as \xHH, and a long
// line is cut after 80 characters.
TEST(HexFile, TextQuotedFromAFileIsSafeToPrint) {
  const std::string binary = "bad.hex, line 1: a binary file, not Intel HEX text\n";
  const Case cases[] = {
      {"a binary file",
       std::string("\x7F"
                   "ELF\x01\x00\x02\x80\xFF",
                   9),
       "Invalid HEX line\n''\n" + binary},
      {"an escape sequence", ":\x1B]0;owned\x07\x1B[2J\n", "Invalid HEX line\n':'\n" + binary},
      {"text with bytes above 0x7E", ":caf\xC3\xA9\n",
       "Invalid HEX line\n':caf\\xC3\\xA9'\nbad.hex, line 1\n"},
      {"a line of 10 KB", std::string(10240, 'A') + "\n",
       "Invalid HEX line\n'" + std::string(80, 'A') + "...'\nbad.hex, line 1\n"},
  };
  CheckBrokenFiles(cases);
}

// An image of 80,000 scattered one-byte records, with data inserted at an
// address that none of them holds: finding that out walks the image once.
// Each step of the walk used to test membership by walking the image again,
// which took seconds.
TEST(HexFile, ScatteredRecordsAreWalkedInLinearTime) {
  Bench bench(kChip);
  std::string hex;
  char piece[40];
  for (uint32_t i = 0; i < 80000; ++i) {
    const uint32_t a = i * 4;
    if (a % 0x10000 == 0) {
      const unsigned upper = a >> 16;
      snprintf(piece, sizeof piece, ":02000004%04X%02X\n", upper,
               (0x100 - ((6 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
      hex += piece;
    }
    const unsigned low = a & 0xFFFF;
    snprintf(piece, sizeof piece, ":01%04X0055%02X\n", low,
             (0x100 - ((1 + (low >> 8) + (low & 0xFF) + 0x55) & 0xFF)) & 0xFF);
    hex += piece;
  }
  bench.put("scattered.hex", hex + ":00000001FF\n");
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = bench.run({"+89S52", "-w", "-c", "scattered.hex", "-c*BYTES1=1FFD,AA"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(AfterCommand(run.out), Connected() + "HEX record for BYTES not found\n" + released);
  EXPECT_EQ(run.status, 50);
  EXPECT_LT(seconds, 3.0) << "the walks of the image are not linear";
}

TEST(HexFile, NoticesAndWarningsLetTheRunGoOn) {
  Bench bench(kChip);
  const std::string hex =
      bench.put("start.hex", ":0400000300001234B3\n:0100000055AA\n:00000001FF\n");
  RunResult run = bench.run({"+89S52", "-ew", hex});
  EXPECT_EQ(AfterCommand(run.out), "Start address record in HEX file ignored\n" + Connected() +
                                       "Device erased\n" + Connected() +
                                       "Programming CODE memory\n done\n" + released);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Flash(bench.state())[0], 0x55);

  const std::string empty = bench.put("empty.hex", ":00000001FF\n");
  run = bench.run({"+89S52", "-w", empty});
  EXPECT_EQ(AfterCommand(run.out),
            "Warning: 'empty.hex' has no data records\n" + Connected() + released);
  EXPECT_EQ(run.status, 0);
}

// On a terminal: the question goes to standard error, names the file and the
// line, and takes one key; the answer holds for the rest of the file.
TEST(HexFile, ChecksumQuestionGoesToStandardErrorAndTakesOneKey) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  const std::string question =
      "In csum.hex, line 1:\nCSUM error in line\n  :0100000055AB\nIgnore ALL CSUM errors (y/N)?\n";
  Bench bench(kChip);
  const std::string hex = bench.put("csum.hex", ":0100000055AB\n:0100010066AB\n:00000001FF\n");

  RunOptions answer;
  answer.terminal = true;
  answer.input = "n";
  RunResult run = bench.run({"+89S52", "-w", hex}, answer);
  EXPECT_EQ(AfterCommand(run.out), "");
  EXPECT_EQ(run.err, question);
  EXPECT_EQ(run.status, 50);

  answer.input = "y";
  run = bench.run({"+89S52", "-w", hex}, answer);
  EXPECT_EQ(run.err, question) << "asked more than once";
  EXPECT_EQ(run.status, 0) << run.out;
  const Bytes flash = Flash(bench.state());
  EXPECT_EQ(flash[0], 0x55);
  EXPECT_EQ(flash[1], 0x66);
}

// An extended linear address of 0x8000 puts data above 2 GB: far beyond the
// chip, not at the low 16 bits of the address.
TEST(HexFile, DataAbove2GBDoNotFitAndTheChipKeepsItsBytes) {
  const std::string content = ":0100000011EE\n:0200000480007A\n:0100100022CD\n:00000001FF\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"+89S52", "-w", "high.hex"},
       "Can't fit data part of input file in DATA memory\nhigh.hex holds a byte at 0x80000010; "
       "the 89S52's CODE memory is 0x0000-0x1FFF and it has no DATA memory\n"},
      {{"+89S52", "-w", "-c", "high.hex"},
       "Can't fit high.hex in CODE memory\nhigh.hex holds a byte at 0x80000010; the 89S52's CODE "
       "memory is 0x0000-0x1FFF\n"},
  };
  for (const Case& c : cases) {
    Bench bench(kChip);
    bench.put("high.hex", content);
    const RunResult run = bench.run(c.args);
    EXPECT_EQ(AfterCommand(run.out), Connected() + c.out + released) << c.args[2];
    EXPECT_EQ(run.status, 50) << c.args[2];
    EXPECT_EQ(Flash(bench.state()), Bytes(8192, 0xFF)) << c.args[2] << ": the chip was written";
  }
}

// A file too big for the chip is refused before the erase: the chip keeps
// what it held.
TEST(HexFile, AFileTooBigForTheChipIsRefusedBeforeTheErase) {
  const Bytes old = Image(64, 7);
  Bench bench(kChip + FlashRows(Memory(old)));
  const std::string hex = bench.put("big.hex", Hex(Image(8193)));
  for (const char* code : {"-c", ""}) {
    std::vector<std::string> args = {"+89S52", "-evw"};
    if (*code) args.push_back(code);
    args.push_back(hex);
    const RunResult run = bench.run(args);
    const std::string fit =
        *code ? "Can't fit big.hex in CODE memory\nbig.hex holds a byte at 0x2000; the 89S52's "
                "CODE memory is 0x0000-0x1FFF\n"
              : "Can't fit data part of input file in DATA memory\nbig.hex holds a byte at "
                "0x2000; the 89S52's CODE memory is 0x0000-0x1FFF and it has no DATA memory\n";
    EXPECT_EQ(AfterCommand(run.out), Connected() + fit + released) << code;
    EXPECT_EQ(run.status, 50) << code;
    EXPECT_EQ(Flash(bench.state()), Memory(old)) << code << ": the chip was erased";
  }
}

// A read whose file cannot be written loses what was read: the run fails.
// The file-size limit makes the writes fail part way, as a full disk does.
TEST(HexFile, ReadIntoAFileThatCannotBeWrittenEndsWith50) {
  Bench bench(kChip + FlashRows(Memory(Image(64))));
  bench.put("back.hex", "old content\n");
  RunOptions options;
  options.file_size_limit = 4096;
  const RunResult run = bench.run({"+89S52", "-r", "back.hex"}, options);
  EXPECT_EQ(AfterCommand(run.out), Connected() + "Reading CODE memory\n................ done\n" +
                                       "back.hex - write error\n" + released);
  EXPECT_EQ(run.status, 50);
  EXPECT_EQ(ReadFile(bench.path("back.hex")), "old content\n");
}

// Refused before the chip is read: what the read brought would be lost.
TEST(HexFile, ReadIntoAFileThatCannotBeCreated) {
  Bench bench(kChip);
  const RunResult run = bench.run({"+89S52", "-r", "no-such-folder/out.hex"});
  EXPECT_EQ(
      AfterCommand(run.out),
      "Can't open no-such-folder/out.hex\nNo such file or directory: the chip was not read\n");
  EXPECT_EQ(run.status, 50);
  EXPECT_FALSE(FileExists(bench.path("no-such-folder")));
}

// The Quick start of the README: the sdcc example on a fresh simulated chip.
TEST(HexFile, ExampleProgramLandsInTheChipAsSrecCatReadsIt) {
  if (!HaveProgram("srec_cat")) {
    GTEST_SKIP() << "srec_cat not found: install the package srecord";
  }
  TempDir dir;
  const std::string example = SourcePath("examples/blink/blink.hex");
  RunOptions options;
  options.dir = dir.path();
  const RunResult run = RunKestrel({"+89S52", "--sim=chip.txt", "-ew", example}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string bin = dir.file("blink.bin");
  const RunResult convert = RunProgram({"srec_cat", "-disable-sequence-warnings", example, "-Intel",
                                        "-fill", "0xFF", "0", "0x2000", "-o", bin, "-Binary"});
  ASSERT_EQ(convert.status, 0) << convert.out << convert.err;
  const std::string expected = ReadBinaryFile(bin);
  EXPECT_EQ(Flash(ReadFile(dir.file("chip.txt"))), Bytes(expected.begin(), expected.end()));
}

}  // namespace
