// Special data commands: the switch syntax, the destination test and the
// patching of hand-built images; the serial-number file on disk.
#include "programmer/special.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/process.h"
#include "chip/device.h"
#include "image/image.h"
#include "programmer/images.h"
#include "tests/support/child_process.h"
#include "tests/support/run_error.h"

namespace {

using testing::ExitedWithCode;

// A death test reads a plain string as a regular expression; this matches
// the child's standard error as a whole, character for character.
testing::Matcher<const std::string&> Says(const std::string& text) {
  return testing::Matcher<const std::string&>(text);
}

void Add(Image* image, uint32_t addr, const std::vector<uint8_t>& bytes) {
  AddPortion(image, addr, bytes.data(), bytes.size());
}

uint8_t ByteAt(Image* image, uint32_t addr) {
  for (Portion& p : *image) {
    if (p.Holds(addr)) return p.At(addr);
  }
  ADD_FAILURE() << "no portion holds 0x" << std::hex << addr;
  return 0;
}

class Special : public testing::Test {
 protected:
  void SetUp() override { SetTraceLevel(0); }
  void TearDown() override {
    if (serial_.file) fclose(serial_.file);
    serial_.file = nullptr;
    SetTraceLevel(0);
  }

  void Parse(const std::string& text) {
    // The records point into the text: the texts are kept where they never move.
    keep_.push_back(text);
    ParseSpecialCommand(options_, keep_.back().data());
  }

  static ChipSettings Requested(const char* name, bool counter_on) {
    ChipSettings settings;
    settings.chip_name = name;
    settings.erase_counter_on = counter_on;
    return settings;
  }

  std::deque<std::string> keep_;
  Options options_;
  const Chip chip_{Requested("89S52", false)};
  Images images_;
  SerialNumber serial_;
};

// ---------------------------------------------------------------------------
// Syntax

struct Valid {
  const char* text;
  const SpecialCommand* record;
  SpecialTarget target;
  int count;
  uint32_t address;
  const char* file;  // SERNO only
  int value;         // OSCCAL only
};

TEST_F(Special, ValidCommandsAreRecorded) {
  const Valid cases[] = {
      {"c*SERNO4=1FFC,serial.txt", &options_.serno, CODE_PLAIN, 4, 0x1FFC, "serial.txt", 0},
      {"C?serno2=100,sn.txt", &options_.serno, CODE_LDI, 2, 0x100, "sn.txt", 0},
      {"D*SeRnO1=0,x", &options_.serno, DATA_PLAIN, 1, 0, "x", 0},
      {"c*SERNO=fffffffe,a,b=c", &options_.serno, CODE_PLAIN, 0, 0xFFFFFFFE, "a,b=c", 0},
      {"c*SERNO3x=10,f", &options_.serno, CODE_PLAIN, 3, 0x10, "f", 0},
      {"c*OSCCAL=FFF,1", &options_.osccal, CODE_PLAIN, 0, 0xFFF, nullptr, 1},
      {"C?osccal3=10", &options_.osccal, CODE_LDI, 3, 0x10, nullptr, 0},
      {"d*OSCCAL=0,-7", &options_.osccal, DATA_PLAIN, 0, 0, nullptr, -7},
  };
  for (const Valid& c : cases) {
    SCOPED_TRACE(c.text);
    options_.osccal = options_.serno = SpecialCommand{};
    Parse(c.text);
    EXPECT_EQ(c.record->target, c.target);
    EXPECT_EQ(c.record->count, c.count);
    EXPECT_EQ(c.record->address, c.address);
    if (c.file) {
      EXPECT_EQ(c.record->file, c.file);
    } else {
      EXPECT_EQ(c.record->value, c.value);
    }
  }
}

TEST_F(Special, InvalidCommandsAreQuotedWhole) {
  const char* cases[] = {
      "d?BYTES1=0,00",        // D? has no meaning
      "x*SERNO=1,a",          // no memory
      "c*",                   // nothing after the target
      "c*SERNO4",             // no "="
      "c*SERNO=,x",           // no address
      "c*SERNO=zz,x",         // no hexadecimal address
      "c*SERNO=FFFFFFFF,a",   // the reserved address
      "c*SERNO=100000000,a",  // more than 32 bits
      "c*SERNO4=1FFC",        // no file
      "c*SERNO4=1FFC,",       // an empty file name
      "c*FOO=0",              // unknown keyword
      "c*SERNOX4=1,a",        // the keyword runs to the first digit
      "c*SER=1,a",
      "c*OSCCAL=0,abc",      // OSCCAL value not a number
      "c*BYTES2=10,ABC",     // odd length
      "c*BYTES2=10,ABCDEF",  // more bytes than the count
      "c*BYTES2=10",         // no bytes
      "c*BYTES2=10,ABG1",    // not hexadecimal
      "c*BYTES=10,AB",       // no count
      "c*BYTES99999999999=0,AB",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_RUN_ERROR(Parse(text), 70,
                     Says("Invalid HEX file switch extension '-" + std::string(text) + "'\n"));
  }
}

TEST_F(Special, BytesAreConvertedAndASecondCommandReplacesTheFirst) {
  Parse("d*bytes3=10,A5b6C7");
  EXPECT_EQ(options_.bytes.target, DATA_PLAIN);
  EXPECT_EQ(options_.bytes.address, 0x10u);
  ASSERT_EQ(options_.bytes.count, 3);
  EXPECT_EQ(options_.bytes.bytes, (std::vector<uint8_t>{0xA5, 0xB6, 0xC7}));
  Parse("C?BYTES1=20,0f");
  EXPECT_EQ(options_.bytes.target, CODE_LDI);
  EXPECT_EQ(options_.bytes.address, 0x20u);
  ASSERT_EQ(options_.bytes.count, 1);
  EXPECT_EQ(options_.bytes.bytes[0], 0x0F);
}

TEST_F(Special, SecondSernoOrOsccalIsRefusedWhateverTheTarget) {
  const char* const message = "Can't handle two specail code/data commands of one type\n";
  EXPECT_RUN_ERROR((Parse("c*SERNO4=0,a"), Parse("d*SERNO1=0,b")), 70, Says(message));
  EXPECT_RUN_ERROR((Parse("c*OSCCAL=0"), Parse("C?OSCCAL1=2,3")), 70, Says(message));
}

// ---------------------------------------------------------------------------
// Destination test

struct Destination {
  SpecialTarget target;
  uint32_t address;
  int count;
  bool counter_on;
  bool fits;
};

TEST_F(Special, DestinationMustEndBelowTheMemoryOrTheCounter) {
  const Destination cases[] = {
      {CODE_PLAIN, 0x1FFC, 4, false, true},  // the last byte is 0x1FFF
      {CODE_PLAIN, 0x1FFC, 4, true, false},  // the counter takes 0x1FFE and 0x1FFF
      {CODE_PLAIN, 0x1FFA, 4, true, true},
      {CODE_PLAIN, 0x1FFD, 4, false, false},
      {CODE_LDI, 0x1FFC, 2, false, true},  // LDI: two image bytes per value byte
      {CODE_LDI, 0x1FFD, 2, false, false},
      {DATA_PLAIN, 0, 1, false, false},  // no data memory on these chips
      {CODE_PLAIN, 0xFFFFFFFE, 1, false, false},
  };
  for (const Destination& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << " at 0x" << std::hex << c.address
                                    << " counter " << c.counter_on);
    const Chip chip(Requested("89S52", c.counter_on));
    if (c.fits) {
      CheckDestination(chip, "SERNO", c.target, c.address, c.count);
    } else {
      EXPECT_RUN_ERROR(CheckDestination(chip, "SERNO", c.target, c.address, c.count), 70,
                       Says("SERNO destination address too large\n"));
    }
  }
}

// ---------------------------------------------------------------------------
// Patching the images

TEST_F(Special, PlainBytesMayCrossAbuttingPortions) {
  Add(&images_.code, 0x00, std::vector<uint8_t>(16, 0x11));
  Add(&images_.code, 0x10, std::vector<uint8_t>(16, 0x22));
  const uint8_t value[] = {0xA1, 0xA2, 0xA3, 0xA4};
  InsertBytes(images_, "BYTES", CODE_PLAIN, 0x0E, value, 4);
  EXPECT_EQ(ByteAt(&images_.code, 0x0D), 0x11);
  EXPECT_EQ(ByteAt(&images_.code, 0x0E), 0xA1);
  EXPECT_EQ(ByteAt(&images_.code, 0x0F), 0xA2);
  EXPECT_EQ(ByteAt(&images_.code, 0x10), 0xA3);
  EXPECT_EQ(ByteAt(&images_.code, 0x11), 0xA4);
  EXPECT_EQ(ByteAt(&images_.code, 0x12), 0x22);
  EXPECT_EQ(images_.code.size(), 2u);  // nothing added
}

TEST_F(Special, LdiFormChangesOnlyTheLowNibbles) {
  Add(&images_.code, 0x100, {0xE0, 0xE0, 0xF3, 0x5C, 0x77});
  const uint8_t value[] = {0x1A, 0x9B};
  InsertBytes(images_, "SERNO", CODE_LDI, 0x100, value, 2);
  EXPECT_EQ(ByteAt(&images_.code, 0x100), 0xEA);
  EXPECT_EQ(ByteAt(&images_.code, 0x101), 0xE1);
  EXPECT_EQ(ByteAt(&images_.code, 0x102), 0xFB);
  EXPECT_EQ(ByteAt(&images_.code, 0x103), 0x59);
  EXPECT_EQ(ByteAt(&images_.code, 0x104), 0x77);
}

TEST_F(Special, DataTargetPatchesTheDataImage) {
  Add(&images_.code, 0x10, {0x00, 0x00});
  Add(&images_.data, 0x10, {0x00, 0x00});
  const uint8_t value[] = {0xAB, 0xCD};
  InsertBytes(images_, "BYTES", DATA_PLAIN, 0x10, value, 2);
  EXPECT_EQ(ByteAt(&images_.data, 0x10), 0xAB);
  EXPECT_EQ(ByteAt(&images_.data, 0x11), 0xCD);
  EXPECT_EQ(ByteAt(&images_.code, 0x10), 0x00);
}

TEST_F(Special, MissingImageOrRecordStopsTheRun) {
  const uint8_t value[] = {1, 2};
  EXPECT_RUN_ERROR(InsertBytes(images_, "BYTES", CODE_PLAIN, 0, value, 1), 70,
                   Says("No hex records for FLASH, can't insert BYTES\n"));
  EXPECT_RUN_ERROR(InsertBytes(images_, "SERNO", DATA_PLAIN, 0, value, 1), 70,
                   Says("No hex records for EEPROM, can't insert SERNO\n"));

  Add(&images_.code, 0x100, {0xE0});
  Add(&images_.code, 0x200, {0xE0, 0xE0});
  // The second byte of the LDI word lies in no portion.
  EXPECT_RUN_ERROR(InsertBytes(images_, "SERNO", CODE_LDI, 0x100, value, 1), 50,
                   Says("HEX record for SERNO not found\n"));
  // Plain bytes running past the end of the last portion, below the first,
  // and far beyond every address an image can hold.
  EXPECT_RUN_ERROR(InsertBytes(images_, "BYTES", CODE_PLAIN, 0x201, value, 2), 50,
                   Says("HEX record for BYTES not found\n"));
  EXPECT_RUN_ERROR(InsertBytes(images_, "BYTES", CODE_PLAIN, 0xFF, value, 1), 50,
                   Says("HEX record for BYTES not found\n"));
  EXPECT_RUN_ERROR(InsertBytes(images_, "BYTES", CODE_PLAIN, 0xFFFFFFFE, value, 2), 50,
                   Says("HEX record for BYTES not found\n"));
}

// ---------------------------------------------------------------------------
// The serial-number file

class SerialFile : public Special {
 protected:
  void SetUp() override {
    Special::SetUp();
    Add(&images_.code, 0x1FF0, std::vector<uint8_t>(16, 0xFF));
  }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    WriteText(path, content);
    return path;
  }
  std::vector<std::string> Files() const { return scratch_.names(); }
  // Inserts the number from a file at 0x1FFC and counts it up, as a run that
  // writes the chip does.
  void WriteRun(const std::string& path, int count = 4) {
    Parse("c*SERNO" + std::to_string(count) + "=1FFC," + path);
    options_.write_flags = WRITE_ON;
    InsertSpecialData(options_, chip_, images_, serial_);
    StoreNextSerial(options_, serial_);
  }
  // The same, giving what it printed.
  std::string WriteRunOutput(const std::string& path, int count = 4) {
    testing::internal::CaptureStdout();
    WriteRun(path, count);
    return testing::internal::GetCapturedStdout();
  }

  Scratch scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(SerialFile, NumberGoesInLeastSignificantFirstAndCountsUp) {
  const std::string path = Write("sn.txt", "  \n 74565 trailing text\n");
  EXPECT_EQ(WriteRunOutput(path, 3), "Chip serial number is 74565\n");
  EXPECT_EQ(ByteAt(&images_.code, 0x1FFC), 0x45);  // 74565 = 0x12345
  EXPECT_EQ(ByteAt(&images_.code, 0x1FFD), 0x23);
  EXPECT_EQ(ByteAt(&images_.code, 0x1FFE), 0x01);
  EXPECT_EQ(ByteAt(&images_.code, 0x1FFF), 0xFF);
  EXPECT_EQ(ReadText(path), "74566\n");
  EXPECT_EQ(serial_.file, nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>{"sn.txt"});  // no temporary file left
}

TEST_F(SerialFile, NumbersAboveTwoToThe31AreShownUnsigned) {
  const std::string path = Write("sn.txt", "4294967294\n");
  EXPECT_EQ(WriteRunOutput(path), "Chip serial number is 4294967294\n");
  EXPECT_EQ(ByteAt(&images_.code, 0x1FFC), 0xFE);
  for (uint32_t a = 0x1FFD; a <= 0x1FFF; ++a) EXPECT_EQ(ByteAt(&images_.code, a), 0xFF);
  EXPECT_EQ(ReadText(path), "4294967295\n");
}

// A number that the command's bytes would cut, or whose next would wrap to
// 0, ends the run before anything is inserted or written.
TEST_F(SerialFile, ANumberThatDoesNotFitOrWouldWrapIsRefused) {
  const struct {
    const char* content;
    int count;
    const char* message;
  } cases[] = {
      {"256\n", 1, "Serial number 256 does not fit in 1 byte\n"},
      {"65536\n", 2, "Serial number 65536 does not fit in 2 bytes\n"},
      {"16777216\n", 3, "Serial number 16777216 does not fit in 3 bytes\n"},
      {"4294967295\n", 4,
       "Serial number 4294967295 is the last one: the next does not fit in 32 bits\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = Write("sn.txt", c.content);
    options_.serno = SpecialCommand{};
    EXPECT_RUN_ERROR(WriteRun(path, c.count), 50, Says(c.message));
    if (serial_.file) fclose(serial_.file);  // the failed run's file, held until its end
    serial_.file = nullptr;
    EXPECT_EQ(ReadText(path), c.content);
  }
  options_.serno = SpecialCommand{};
  const std::string path = Write("sn.txt", "255\n");
  EXPECT_EQ(WriteRunOutput(path, 1), "Chip serial number is 255\n");
  EXPECT_EQ(ByteAt(&images_.code, 0x1FFC), 0xFF);
}

// The lines after the number stay, so a file may carry notes of its own.
TEST_F(SerialFile, TheLinesAfterTheNumberAreKept) {
  const std::string path = Write("sn.txt", "\n  41 first batch\nline 2\nline 3");
  WriteRunOutput(path, 1);
  EXPECT_EQ(ReadText(path), "42\nline 2\nline 3");
}

TEST_F(SerialFile, DebugTraceNamesTheDestination) {
  const std::string path = Write("sn.txt", "26");
  SetTraceLevel(10);
  EXPECT_EQ(WriteRunOutput(path, 1),
            "Chip serial number is 26\n inserted as 1-byte value to CODE memory at 0x1FFC \n");
}

TEST_F(SerialFile, WithoutWriteTheFileIsLeftAsItWas) {
  const std::string path = Write("sn.txt", "41 rest\n");
  Parse("c*SERNO1=1FFC," + path);
  testing::internal::CaptureStdout();
  InsertSpecialData(options_, chip_, images_, serial_);
  StoreNextSerial(options_, serial_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Chip serial number is 41\n");
  EXPECT_EQ(ByteAt(&images_.code, 0x1FFC), 41);
  EXPECT_EQ(ReadText(path), "41 rest\n");
  EXPECT_EQ(serial_.file, nullptr);
}

TEST_F(SerialFile, AFileThatCannotBeOpenedOrReadStopsTheRun) {
  const std::string missing = dir_ + "/missing.txt";
  EXPECT_RUN_ERROR(
      WriteRun(missing), 50,
      Says("Can't open " + missing + "\ncreate it with the first number (a line such as 1000)\n"));
  for (const char* content : {"", "   \n", "abc", "-5", "4294967296"}) {
    SCOPED_TRACE(content);
    const std::string path = Write("bad.txt", content);
    options_.serno = SpecialCommand{};
    if (serial_.file) fclose(serial_.file);  // the failed run's file, held until its end
    serial_.file = nullptr;
    EXPECT_RUN_ERROR(WriteRun(path), 50, Says("Can't read " + path + "\n"));
  }
}

TEST_F(SerialFile, LengthIsTestedBeforeTheFileIsOpened) {
  for (int count : {0, 5}) {
    options_.serno = SpecialCommand{};
    Parse("c*SERNO" + std::to_string(count) + "=0," + dir_ + "/missing.txt");
    EXPECT_RUN_ERROR(InsertSpecialData(options_, chip_, images_, serial_), 70,
                     Says("Invalid SERNO length\n"));
  }
}

// Runs body in a child whose files may hold no more than one byte, as on a
// full disk; standard output goes through a pipe, which the limit does not
// bind.
ChildResult WithFullDisk(const std::function<void()>& body) {
  ChildOptions options;
  options.file_size_limit = 1;
  return RunChild(body, options);
}

TEST_F(SerialFile, FailedUpdateKeepsTheOldNumber) {
  const std::string name = "sn.txt";
  const std::string path = Write(name, "41\n");
  const ChildResult run = WithFullDisk([&] { WriteRun(path); });
  EXPECT_EQ(run.status, 50);
  EXPECT_EQ(run.out,
            "Chip serial number is 41\nCan't write " + path + "\nnext serial number is 42");
  EXPECT_EQ(ReadText(path), "41\n");
  EXPECT_EQ(Files(), std::vector<std::string>{name});
}

TEST_F(SerialFile, ALinkStaysALinkAndTheModeIsKept) {
  const std::string real = Write("real.txt", "7\n");
  ASSERT_EQ(chmod(real.c_str(), 0644), 0);
  const std::string link = dir_ + "/link.txt";
  ASSERT_EQ(symlink("real.txt", link.c_str()), 0);
  WriteRunOutput(link);
  EXPECT_EQ(ReadText(real), "8\n");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
