#include "image/hexio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "platform/console.h"
#include "tests/unit/image_helpers.h"

namespace {

std::string Lines(uint32_t from, uint32_t to, int size) {
  std::string text;
  for (uint32_t a = from; a < to; a += size) text += Data(a, PatternBytes(a, size));
  return text;
}

// Loads content as the file "in.hex" of a scratch folder, the child
// process's working folder, with input on standard input, and prints the
// image after the load.
Outcome Load(const std::string& content, const std::string& input = "",
             BadChecksums policy = CHECKSUMS_ASK) {
  Scratch folder;
  WriteText(folder.file("in.hex"), content);
  return InChild(
      [&] {
        if (chdir(folder.path().c_str()) != 0) abort();
        Image image;
        LoadHexFile(&image, "in.hex", ReadKey, policy);
        printf("%s\n", Dump(image).c_str());
      },
      input);
}

// The line that names where an invalid line is.
std::string At(int line) { return "in.hex, line " + std::to_string(line) + "\n"; }

struct ReadCase {
  const char* name;
  std::string content;
  std::string image;  // Dump() of the image after the load
};

TEST(HexReader, LoadsFilesIntoOrderedRuns) {
  const ReadCase cases[] = {
      {"16-byte records over 8 KB make two abutting runs of 4096 bytes",
       Lines(0, 0x2000, 16) + eof_record, "0+4096=pattern 1000+4096=pattern"},
      {"255-byte records: the 17th does not fit the first run",
       Lines(0, 17 * 255, 255) + eof_record, "0+4080=pattern FF0+255=pattern"},
      {"records in descending order come out ascending",
       Data(0x20, {3}) + Data(0x10, {2}) + Data(0, {1}) + eof_record, "0+1:01 10+1:02 20+1:03"},
      {"records that abut out of order stay separate portions",
       Data(0x10, {2, 2}) + Data(0x0E, {1, 1}) + eof_record, "E+2:0101 10+2:0202"},
      {"a record after a gap starts a new run", Data(0, {1}) + Data(2, {2}) + eof_record,
       "0+1:01 2+1:02"},
      {"records that alternate between two areas are a portion each, in address order",
       Data(0, {1}) + Data(0x100, {2}) + Data(1, {3}) + Data(0x101, {4}) + eof_record,
       "0+1:01 1+1:03 100+1:02 101+1:04"},
      {"extended linear address 0001 moves address 0010 to 0x10010",
       Record(4, 0, {0x00, 0x01}) + "\n" + Data(0x10, {0xAB}) + eof_record, "10010+1:AB"},
      {"extended segment address 1000 moves address 0010 to 0x10010",
       Record(2, 0, {0x10, 0x00}) + "\n" + Data(0x10, {0xAB}) + eof_record, "10010+1:AB"},
      {"a segment address is not reduced to 20 bits",
       Record(2, 0, {0xFF, 0xFF}) + "\n" + Data(0xFFFF, {0xAB}) + eof_record, "10FFEF+1:AB"},
      {"a record at FFF8 runs on past 64K without wrapping",
       Data(0xFFF8, PatternBytes(0xFFF8, 16)) + eof_record,
       "FFF8+16:" + Hex(PatternBytes(0xFFF8, 16))},
      {"an address record between data keeps the run open when addresses continue",
       Data(0xFFFF, {1}) + Record(4, 0, {0, 1}) + "\n" + Data(0, {2}) + eof_record, "FFFF+2:0102"},
      {"extended linear address 8000 and above lie above 2 GB and sort last",
       Record(4, 0, {0x80, 0x00}) + "\n" + Data(0, {1}) + Record(4, 0, {0, 0}) + "\n" +
           Data(0, {2}) + eof_record,
       "0+1:02 80000000+1:01"},
      {"a record that ends at the top of the address space is accepted",
       Record(4, 0, {0xFF, 0xFF}) + "\n" + Data(0xFFFE, {1, 2}) + eof_record, "FFFFFFFE+2:0102"},
      {"lower case, blanks inside fields and CR LF line ends are accepted",
       ":01 00 1 0 00 ab 44\r\n : 0 0 0 0 0 0 0 1 f f \r\n", "10+1:AB"},
      {"blank and comment lines are skipped anywhere before the end",
       "\n# a comment\n   \t\n" + Data(0, {7}) + "#:zz\n" + eof_record, "0+1:07"},
      {"lines after the end-of-file record are never read",
       Data(0, {7}) + eof_record + "garbage\n:zz\n", "0+1:07"},
      {"a record address of records 01 to 05 is ignored",
       Record(4, 0x1234, {0, 1}) + "\n" + Data(0, {7}) + ":00123401B9\n", "10000+1:07"},
      {"a pair with one digit and one non-digit converts to that digit",
       ":010000001ZFE\n" + std::string(eof_record), "0+1:01"},
      {"data bytes after the first two of an address record are ignored",
       Record(4, 0, {0, 1, 9, 9}) + "\n" + Data(0, {7}) + eof_record, "10000+1:07"},
      {"a piece of an overlong line that holds only blanks is skipped",
       Data(0, {0x55}).substr(0, 13) + std::string(600, ' ') + "\n" + eof_record, "0+1:55"},
      {"a line of exactly 521 characters and its line end are read as one line",
       Data(0, PatternBytes(0, 255)) + eof_record, "0+255=pattern"},
  };
  for (const ReadCase& c : cases) {
    const Outcome outcome = Load(c.content);
    EXPECT_EQ(outcome.status, 0) << c.name << "\n" << outcome.out;
    EXPECT_EQ(outcome.out, c.image + "\n") << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
  }
}

struct FailCase {
  const char* name;
  std::string content;
  std::string out;  // everything the run printed on standard output
};

TEST(HexReader, RefusesBrokenFilesWithExitCode50) {
  const std::string bad_tail = ":0100000055AA" + std::string("0");
  const FailCase cases[] = {
      {"a line that does not begin with a colon", "0100000055AA\n" + std::string(eof_record),
       "Invalid HEX line\n'0100000055AA'\n" + At(1)},
      {"a whole record behind another character", "X0100000055AA\n" + std::string(eof_record),
       "Invalid HEX line\n'X0100000055AA'\n" + At(1)},
      {"a header that does not scan as three fields", ":0100\n",
       "Invalid HEX line\n':0100'\n" + At(1)},
      {"a line shorter than its header", ":1-1-1\n", "Invalid HEX line\n':1-1-1'\n" + At(1)},
      {"a count written with a sign", ":-10000000\n", "Invalid HEX line\n':-10000000'\n" + At(1)},
      {"an extra character after the checksum", bad_tail + "\n",
       "Invalid HEX line\n'" + bad_tail + "'\n" + At(1)},
      {"a data field one byte short", ":0200000055A9\n",
       "Invalid HEX line\n':0200000055A9'\n" + At(1)},
      {"a pair that does not convert", ":01000000G5AA\n",
       "Invalid HEX line\n':01000000G5AA'\n" + At(1)},
      {"a data record with a byte count of 0", ":0000000000\n",
       "Invalid HEX line\n':0000000000'\n" + At(1)},
      {"an extended linear address record with one data byte", ":0100000401FA\n",
       "Invalid HEX line\n':0100000401FA'\n" + At(1)},
      {"an extended segment address record without data", ":00000002FE\n",
       "Invalid HEX line\n':00000002FE'\n" + At(1)},
      {"a record that runs past the top of the address space",
       Record(4, 0, {0xFF, 0xFF}) + "\n" + Data(0xFFFF, {1, 2}),
       "Invalid HEX line\n'" + Record(0, 0xFFFF, {1, 2}) + "'\n" + At(2)},
      {"a record type from 06 to 0F prints with a padding blank", ":00000006FA\n",
       "Unknown HEX record type 0x 6\n"},
      {"record type 10", ":00000010F0\n", "Unknown HEX record type 0x10\n"},
      {"record type FF", ":000000FF01\n", "Unknown HEX record type 0xFF\n"},
      {"a record whose characters run past the first 521 of its line",
       std::string(515, ' ') + Data(0, {0x55}) + eof_record,
       "Invalid HEX line\n':01000'\n" + At(1)},
      {"two records for the same address, even with equal bytes",
       Data(0x10, {1}) + Data(0x10, {1}) + eof_record,
       "HEX file records overlapped in addresses 0x10-0x10\n"},
      {"of two records at one address the shorter sorts first",
       Data(0x10, {1, 2, 3, 4}) + Data(0x10, {5}) + eof_record,
       "HEX file records overlapped in addresses 0x10-0x10\n"},
      {"a later record that overlaps the end of an earlier one",
       Data(0x10, {1, 2, 3, 4}) + Data(0x12, {5, 6, 7, 8}) + eof_record,
       "HEX file records overlapped in addresses 0x12-0x13\n"},
      {"a portion inside another one shows its own start and the enclosing end",
       Data(0x10, PatternBytes(0x10, 16)) + Data(0x30, {9}) + Data(0x14, {1, 2}) + eof_record,
       "HEX file records overlapped in addresses 0x14-0x1F\n"},
      {"overlap above 2 GB is reported with unsigned addresses",
       Record(4, 0, {0x90, 0x00}) + "\n" + Data(0, {1, 2}) + Data(1, {3}) + eof_record,
       "HEX file records overlapped in addresses 0x90000001-0x90000001\n"},
  };
  for (const FailCase& c : cases) {
    const Outcome outcome = Load(c.content);
    EXPECT_EQ(outcome.status, 50) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
  }
}

TEST(HexReader, MissingAndUnfinishedFiles) {
  Scratch folder;
  const std::string missing = folder.file("missing.hex");
  Outcome outcome = InChild([&] {
    Image image;
    LoadHexFile(&image, missing.c_str(), ReadKey);
  });
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out, "File '" + missing + "' not found\n");

  const std::string unfinished = folder.file("unfinished.hex");
  WriteText(unfinished, Data(0, {1}));
  outcome = InChild([&] {
    Image image;
    LoadHexFile(&image, unfinished.c_str(), ReadKey);
  });
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out, "Unexpected end of file '" + unfinished + "'\n");

  const std::string empty = folder.file("empty.hex");
  WriteText(empty, "");
  outcome = InChild([&] {
    Image image;
    LoadHexFile(&image, empty.c_str(), ReadKey);
  });
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out, "Unexpected end of file '" + empty + "'\n");
}

TEST(HexReader, NoticesGoOnStandardOutputAndTheRunGoesOn) {
  Scratch folder;
  const std::string only_end = folder.file("only-end.hex");
  WriteText(only_end, eof_record);
  Outcome outcome = InChild([&] {
    Image image;
    LoadHexFile(&image, only_end.c_str(), ReadKey);
    printf("empty=%d\n", image.empty());
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "Warning: '" + only_end + "' has no data records\nempty=1\n");

  outcome = Load(Record(3, 0, {0, 0, 0, 0}) + "\n" + Data(0, {1}) + Record(5, 0, {0, 0, 0, 0}) +
                 "\n" + eof_record);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "Start address record in HEX file ignored\n"
            "Start address record in HEX file ignored\n0+1:01\n");
  EXPECT_EQ(outcome.err, "");
}

// The checksum question about the line of a file.
std::string Question(const std::string& line, int number = 1, const std::string& file = "in.hex") {
  return "In " + file + ", line " + std::to_string(number) + ":\nCSUM error in line\n  " + line +
         "\nIgnore ALL CSUM errors (y/N)?\n";
}

TEST(HexReader, ChecksumErrorAsksOnceAndKeepsTheRecordOnYes) {
  const std::string bad1 = ":0100000055AB";
  const std::string bad2 = ":0100010066AB";
  for (const char* answer : {"y", "Y"}) {
    const Outcome outcome = Load(bad1 + "\n" + bad2 + "\n" + eof_record, answer);
    EXPECT_EQ(outcome.status, 0) << answer;
    EXPECT_EQ(outcome.out, "0+2:5566\n") << answer;
    EXPECT_EQ(outcome.err, Question(bad1)) << answer;
  }
}

TEST(HexReader, ChecksumErrorEndsTheRunUnlessTheAnswerIsYes) {
  const std::string bad = ":01000000 55 AB";
  for (const char* answer : {"n", "\n", "x", ""}) {
    const Outcome outcome = Load(Data(0x10, {1}) + bad + "\r\n" + eof_record, answer);
    EXPECT_EQ(outcome.status, 50) << "answer '" << answer << "'";
    EXPECT_EQ(outcome.out, "") << "answer '" << answer << "'";
    EXPECT_EQ(outcome.err, Question(":0100000055AB", 2)) << "answer '" << answer << "'";
  }
}

TEST(HexReader, ChecksumAnswerHoldsForOneFileOnly) {
  Scratch folder;
  const std::string first = folder.file("first.hex");
  const std::string second = folder.file("second.hex");
  WriteText(first, ":0100000055AB\n" + std::string(eof_record));
  WriteText(second, ":0100000066AB\n" + std::string(eof_record));
  const auto both = [&] {
    Image code, data;
    LoadHexFile(&code, first.c_str(), ReadKey);
    LoadHexFile(&data, second.c_str(), ReadKey);
    printf("%s %s\n", Dump(code).c_str(), Dump(data).c_str());
  };
  Outcome outcome = InChild(both, "yy");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "0+1:55 0+1:66\n");
  EXPECT_EQ(outcome.err,
            Question(":0100000055AB", 1, first) + Question(":0100000066AB", 1, second));

  outcome = InChild(both, "y");
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out, "");
}

// --bad-checksums answers beforehand; without a terminal nothing is asked,
// and nothing of standard input is read.
TEST(HexReader, ABadChecksumIsHandledByThePolicy) {
  const std::string two_bad = Data(0x10, {1}) + ":0100000055AB\n:0100010066AB\n" + eof_record;
  const std::string where = "In in.hex, line 2:\nCSUM error in line\n  :0100000055AB\n";
  struct Case {
    BadChecksums policy;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {CHECKSUMS_ACCEPT, 0, "0+2:5566 10+1:01\n",
       where + "Accepted, with every later CSUM error of this file (--bad-checksums=accept)\n"},
      {CHECKSUMS_REFUSE, 50, "", where + "Refused (--bad-checksums=refuse)\n"},
      {CHECKSUMS_NO_ANSWER, 50, "",
       where + "Refused: standard input is no terminal to answer on; --bad-checksums=accept "
               "takes such lines, --bad-checksums=refuse refuses them\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Load(two_bad, "y", c.policy);
    EXPECT_EQ(outcome.status, c.status) << c.policy;
    EXPECT_EQ(outcome.out, c.out) << c.policy;
    EXPECT_EQ(outcome.err, c.err) << c.policy;
  }
}

// A binary image given as HEX: its first line is quoted up to its first
// byte that is not printable, and the file is called binary. The line named
// counts the file's lines.
TEST(HexReader, AnInvalidLineIsNamedByItsFileAndLine) {
  const std::string binary(
      "\x02\x00\x1F"
      "ab\x80\xFF\x01",
      8);
  Outcome outcome = Load(binary + "\n" + eof_record);
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out,
            "Invalid HEX line\n''\nin.hex, line 1: a binary file, not Intel HEX text\n");

  outcome = Load(
      ":0100000055AA\n\n# note\nab\x01"
      "cd\n" +
      std::string(eof_record));
  EXPECT_EQ(outcome.out,
            "Invalid HEX line\n'ab'\nin.hex, line 4: a binary file, not Intel HEX text\n");

  outcome = Load(Data(0, {1}) + "\n" + Data(1, {2}) + "garbage\n" + eof_record);
  EXPECT_EQ(outcome.out, "Invalid HEX line\n'garbage'\n" + At(4));
}

TEST(HexReader, AddsToWhatTheImageHoldsAndOrdersTheWhole) {
  Scratch folder;
  const std::string path = folder.file("in.hex");
  WriteText(path, Data(0x10, {2}) + eof_record);
  Outcome outcome = InChild([&] {
    Image image;
    AddPortion(&image, 0x20, (const uint8_t*)"\3", 1);
    AddPortion(&image, 0x00, (const uint8_t*)"\1", 1);
    LoadHexFile(&image, path.c_str(), ReadKey);
    printf("%s\n", Dump(image).c_str());
  });
  EXPECT_EQ(outcome.out, "0+1:01 10+1:02 20+1:03\n");

  outcome = InChild([&] {
    Image image;
    AddPortion(&image, 0x10, (const uint8_t*)"\3", 1);
    LoadHexFile(&image, path.c_str(), ReadKey);
  });
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out, "HEX file records overlapped in addresses 0x10-0x10\n");
}

TEST(HexToBytes, ConvertsExactlyTwoCharactersPerByte) {
  struct Case {
    const char* text;
    int n;
    bool ok;
    std::vector<uint8_t> bytes;  // what is stored
  };
  const Case cases[] = {
      {"00FFa5", 3, true, {0x00, 0xFF, 0xA5}},
      {"", 0, true, {}},
      {"1G", 1, true, {0x01}},
      {"12G1", 2, false, {0x12}},
      {"123", 2, false, {}},
      {"1234", 1, false, {}},
      {"0x", 1, true, {0x00}},
  };
  for (const Case& c : cases) {
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(HexToBytes(c.text, buf, c.n), c.ok) << c.text;
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(buf[i], c.bytes[i]) << c.text;
    EXPECT_EQ(buf[c.bytes.size()], 0xEE) << c.text << ": stored past what converted";
  }
}

// Every pair of characters converts as "%2x" converts it on its own: plain
// digits, signs, blanks, prefixes and the rest.
TEST(HexToBytes, EveryPairReadsAsTheStandardConversionReadsIt) {
  for (int first = 1; first < 256; ++first) {
    for (int second = 1; second < 256; ++second) {
      const char pair[3] = {static_cast<char>(first), static_cast<char>(second), '\0'};
      unsigned expected = 0;
      const bool converts = sscanf(pair, "%2x", &expected) == 1;
      uint8_t byte = 0xEE;
      ASSERT_EQ(HexToBytes(pair, &byte, 1), converts) << first << " " << second;
      if (converts) {
        ASSERT_EQ(byte, static_cast<uint8_t>(expected)) << first << " " << second;
      }
    }
  }
}

TEST(RecordSum, AddsCountAddressBytesAndType) {
  EXPECT_EQ(RecordSum(0x10, 0x1234, 0), 0x10 + 0x12 + 0x34);
  EXPECT_EQ(RecordSum(0xFF, 0xFFFF, 4), (0xFF + 0xFF + 0xFF + 4) & 0xFF);
  EXPECT_EQ(RecordSum(2, 0x12345678, 0), (2 + 0x56 + 0x78) & 0xFF);
}

// ---------------------------------------------------------------------------
// Writer

Outcome Save(const Image& image, const std::string& path) {
  return InChild([&] { SaveHexFile(&image, path.c_str()); });
}

struct WriteCase {
  const char* name;
  std::vector<std::pair<uint32_t, int>> portions;  // start and length, Pattern() bytes
  std::string file;
};

TEST(HexWriter, WritesSixteenBytesPerRecordFromEachPortionsStart) {
  const auto lines = [](uint32_t from, int n) {
    std::string text;
    for (int done = 0; done < n; done += 16) {
      const int k = n - done < 16 ? n - done : 16;
      text += Data(from + done, PatternBytes(from + done, k));
    }
    return text;
  };
  const WriteCase cases[] = {
      {"40 bytes at 0100: records of 16, 16 and 8 bytes",
       {{0x100, 40}},
       lines(0x100, 40) + eof_record},
      {"a portion at 0005 is cut from its start", {{0x5, 20}}, lines(0x5, 20) + eof_record},
      {"abutting portions never share a record",
       {{0x0, 20}, {0x14, 4}},
       lines(0x0, 20) + lines(0x14, 4) + eof_record},
      {"two abutting 512-byte portions give 64 records and no address record",
       {{0x0, 512}, {0x200, 512}},
       lines(0, 1024) + eof_record},
      {"a portion at 0x10000 is announced by an extended linear address record",
       {{0x10000, 2}},
       ":020000040001F9\n" + lines(0x10000, 2) + eof_record},
      {"a record that crosses 64K is written whole with its start's upper address",
       {{0xFFF8, 16}, {0x10010, 1}},
       lines(0xFFF8, 16) + ":020000040001F9\n" + lines(0x10010, 1) + eof_record},
      {"back to a lower upper address after a higher one",
       {{0x20000, 1}, {0x30000, 1}},
       ":020000040002F8\n" + lines(0x20000, 1) + ":020000040003F7\n" + lines(0x30000, 1) +
           eof_record},
      {"an address above 2 GB",
       {{0xFFFF0000, 1}},
       ":02000004FFFFFC\n" + lines(0xFFFF0000, 1) + eof_record},
      {"an empty image gives only the end-of-file record", {}, eof_record},
  };
  Scratch folder;
  for (const WriteCase& c : cases) {
    const Image image = PatternImage(c.portions);
    const std::string path = folder.file("out.hex");
    const Outcome outcome = Save(image, path);
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_EQ(ReadText(path), c.file) << c.name;
  }
}

TEST(HexWriter, SingleByteGivesTheTextbookRecord) {
  Scratch folder;
  Image image;
  AddPortion(&image, 0, (const uint8_t*)"\x55", 1);
  Save(image, folder.file("one.hex"));
  EXPECT_EQ(ReadText(folder.file("one.hex")), ":0100000055AA\n:00000001FF\n");
}

TEST(HexWriter, ReadsBackIntoTheSameBytesWithAbuttingPortionsJoined) {
  Scratch folder;
  Image image;
  for (uint32_t a = 0; a < 0x1400; a += 512)
    AddPortion(&image, a, PatternBytes(a, 512).data(), 512);
  AddPortion(&image, 0xFFFA, PatternBytes(0xFFFA, 9).data(), 9);
  const std::string path = folder.file("round.hex");
  Save(image, path);
  const Outcome outcome = InChild([&] {
    Image back;
    LoadHexFile(&back, path.c_str(), ReadKey);
    printf("%s\n", Dump(back).c_str());
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "0+4096=pattern 1000+1024=pattern FFFA+9:" + Hex(PatternBytes(0xFFFA, 9)) + "\n");
}

TEST(HexWriter, ReplacesAnOlderFileKeepingItsModeAndGivesANewFileTheUsualMode) {
  Scratch folder;
  const std::string path = folder.file("out.hex");
  const std::string fresh = folder.file("new.hex");
  WriteText(path, "old content\n");
  chmod(path.c_str(), 0600);
  Image image;
  AddPortion(&image, 0, (const uint8_t*)"\x55", 1);
  const Outcome outcome = InChild([&] {
    umask(027);
    SaveHexFile(&image, path.c_str());
    SaveHexFile(&image, fresh.c_str());
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(ReadText(path), ":0100000055AA\n:00000001FF\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a private file was opened to others";
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names = folder.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.hex", "out.hex"})) << "a temporary file was left";
}

TEST(HexWriter, WritesThroughASymbolicLinkAndIntoDevices) {
  Scratch folder;
  const std::string real = folder.file("real.hex");
  const std::string link = folder.file("link.hex");
  WriteText(real, "old\n");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  Image image;
  AddPortion(&image, 0, (const uint8_t*)"\x55", 1);
  EXPECT_EQ(Save(image, link).status, 0);
  EXPECT_EQ(ReadText(real), ":0100000055AA\n:00000001FF\n");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";

  const Outcome outcome = Save(image, "/dev/null");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(HexWriter, FileThatCannotBeCreatedEndsTheRunWith50) {
  Scratch folder;
  const std::string path = folder.file("no/such/folder/out.hex");
  Image image;
  const Outcome outcome = Save(image, path);
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out, "Can't open " + path + "\n");
}

TEST(HexWriter, FileNameOfTheLongestLengthIsWritten) {
  Scratch folder;
  const std::string path = folder.file(std::string(251, 'x') + ".hex");
  Image image;
  const Outcome outcome = Save(image, path);
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(ReadText(path), eof_record);
}

TEST(HexWriter, ReadOnlyFileIsNotReplaced) {
  Scratch folder;
  const std::string path = folder.file("kept.hex");
  WriteText(path, "old content\n");
  chmod(path.c_str(), 0444);
  chmod(folder.path().c_str(), 0777);
  Image image;
  const Outcome outcome = InChild([&] {
    // Permissions do not bind the superuser: test as an ordinary user.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(98);
    SaveHexFile(&image, path.c_str());
  });
  EXPECT_EQ(outcome.status, 50);
  EXPECT_EQ(outcome.out, "Can't open " + path + "\n");
  EXPECT_EQ(ReadText(path), "old content\n");
}

TEST(HexWriter, WriteErrorKeepsTheOlderFileAndTheRunGoesOn) {
  Scratch folder;
  const std::string path = folder.file("big.hex");
  WriteText(path, "old content\n");
  const Image image = PatternImage({{0, 4096}});
  // The file-size limit makes the writes fail part way, as a full disk does.
  ChildOptions full_disk;
  full_disk.file_size_limit = 1000;
  const Outcome outcome = RunChild(
      [&] {
        SaveHexFile(&image, path.c_str());
        printf("going on\n");
      },
      full_disk);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, path + " - write error\ngoing on\n");
  EXPECT_EQ(ReadText(path), "old content\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"big.hex"}) << "a temporary file was left";

  const std::string fresh = folder.file("fresh.hex");
  RunChild([&] { SaveHexFile(&image, fresh.c_str()); }, full_disk);
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "a failed write left a file behind";
}

// ---------------------------------------------------------------------------
// Assertions

std::string AssertionPattern(const std::string& condition, const char* file) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "Assertion failed: " + std::regex_replace(condition, special, R"(\$&)") + ", file " +
         std::regex_replace(std::string(file), special, R"(\$&)") + ", line [0-9]+";
}

TEST(HexioDeathTest, NullArgumentsAreAssertionFailures) {
  Image image;
  EXPECT_DEATH(LoadHexFile(nullptr, "x"), AssertionPattern("pcl", "image/hexio.cpp"));
  EXPECT_DEATH(LoadHexFile(&image, nullptr), AssertionPattern("name", "image/hexio.cpp"));
  EXPECT_DEATH(SaveHexFile(nullptr, "x"), AssertionPattern("plist != NULL", "image/hexio.cpp"));
  EXPECT_DEATH(SaveHexFile(&image, nullptr), AssertionPattern("fname != NULL", "image/hexio.cpp"));
}

}  // namespace
