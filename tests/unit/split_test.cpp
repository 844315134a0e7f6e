// The split of a combined input file at the code size, and the fit test.
#include <gtest/gtest.h>

#include "chip/device.h"
#include "image/hexio.h"
#include "image/image.h"
#include "programmer/driver.h"
#include "tests/support/run_error.h"
#include "tests/unit/image_helpers.h"

namespace {

// An 89S52 as requested: 8192 bytes of code memory, no data memory.
ChipSettings Requested89S52() {
  ChipSettings settings;
  settings.chip_name = "89S52";
  return settings;
}

class SplitTest : public ::testing::Test {
 protected:
  void Add(uint32_t start, int length) {
    AddPortion(&images_.code, start, PatternBytes(start, length).data(), size_t(length));
  }

  const Chip chip_{Requested89S52()};
  Images images_;
};

TEST_F(SplitTest, CutsExactlyAtTheCodeSize) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> portions;
    std::string code;  // Dump() of code_image after the split
    std::string data;  // Dump() of data_image after the split
  };
  const auto bytes = [](uint32_t from, int n) {
    std::string text = ":";
    return text += Hex(PatternBytes(from, n));
  };
  const Case cases[] = {
      {"a record 0x1FF8..0x2007 becomes code 0x1FF8..0x1FFF and data 0..7",
       {{0x1FF8, 16}},
       "1FF8+8" + bytes(0x1FF8, 8),
       "0+8" + bytes(0x2000, 8)},
      {"a record 0x2000..0x200F moves whole to data 0..15",
       {{0x2000, 16}},
       "",
       "0+16" + bytes(0x2000, 16)},
      {"nothing moves when the image ends at 0x1FFF",
       {{0, 4}, {0x1FFC, 4}},
       "0+4" + bytes(0, 4) + " 1FFC+4" + bytes(0x1FFC, 4),
       ""},
      {"code below, a straddling portion and data above keep their order",
       {{0, 4}, {0x1FFE, 4}, {0x2100, 2}, {0x3000, 1}},
       "0+4" + bytes(0, 4) + " 1FFE+2" + bytes(0x1FFE, 2),
       "0+2" + bytes(0x2000, 2) + " 100+2" + bytes(0x2100, 2) + " 1000+1" + bytes(0x3000, 1)},
      {"data above 2 GB move as data far beyond the data memory",
       {{0, 1}, {0x80000000, 1}},
       "0+1" + bytes(0, 1),
       "7FFFE000+1" + bytes(0x80000000, 1)},
  };
  for (const Case& c : cases) {
    images_.code.clear();
    images_.data.clear();
    for (const auto& [start, length] : c.portions) Add(start, length);
    SplitCombinedImage(chip_, images_);
    EXPECT_EQ(Dump(images_.code), c.code) << c.name;
    EXPECT_EQ(Dump(images_.data), c.data) << c.name;
  }
}

TEST_F(SplitTest, FitTestRefusesImagesBeyondTheMemory) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> code, data;
    std::optional<std::string> code_file;
    std::optional<std::string> data_file;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"code that ends at 0x1FFF fits", {{0x1FF0, 16}}, {}, "a.hex", std::nullopt, "", 0},
      {"code that reaches 0x2000",
       {{0x1FF1, 16}},
       {},
       "a.hex",
       std::nullopt,
       "Can't fit a.hex in CODE memory\na.hex holds a byte at 0x2000; the 89S52's CODE memory is "
       "0x0000-0x1FFF\n",
       50},
      {"code above 2 GB does not wrap into the chip",
       {{0, 1}, {0x80000000, 1}},
       {},
       "a.hex",
       std::nullopt,
       "Can't fit a.hex in CODE memory\na.hex holds a byte at 0x80000000; the 89S52's CODE memory "
       "is 0x0000-0x1FFF\n",
       50},
      {"code at the top of the address space",
       {{0xFFFFFFF0, 16}},
       {},
       "a.hex",
       std::nullopt,
       "Can't fit a.hex in CODE memory\na.hex holds bytes at 0xFFFFFFF0-0xFFFFFFFF; the 89S52's "
       "CODE "
       "memory is 0x0000-0x1FFF\n",
       50},
      {"the data part of a combined file",
       {},
       {{0, 1}},
       "a.hex",
       std::nullopt,
       "Can't fit data part of input file in DATA memory\na.hex holds a byte at 0x2000; the "
       "89S52's CODE memory is 0x0000-0x1FFF and it has no DATA memory\n",
       50},
      {"a data file",
       {},
       {{0, 1}},
       std::nullopt,
       "d.hex",
       "Can't fit d.hex in DATA memory\nd.hex holds a byte at 0x0000; the 89S52 has no DATA "
       "memory\n",
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    images_.code.clear();
    images_.data.clear();
    Options options;
    options.code_file = c.code_file;
    options.data_file = c.data_file;
    for (const auto& [start, length] : c.code) Add(start, length);
    for (const auto& [start, length] : c.data) {
      AddPortion(&images_.data, start, PatternBytes(start, length).data(), size_t(length));
    }
    if (c.status == 0) {
      FitTest(options, chip_, images_);
    } else {
      EXPECT_RUN_ERROR(FitTest(options, chip_, images_), c.status, testing::StrEq(c.out));
    }
  }
}

// A combined file whose extended linear address is 0x8000 is read as data
// above 2 GB and refused, instead of landing in the chip at wrapped addresses.
TEST_F(SplitTest, FileAbove2GBIsRefusedByTheFitTest) {
  Scratch folder;
  const std::string path = folder.file("high.hex");
  WriteText(path,
            Data(0, {1, 2}) + Record(4, 0, {0x80, 0x00}) + "\n" + Data(0x0010, {3}) + eof_record);
  for (const bool split : {false, true}) {
    images_.code.clear();
    images_.data.clear();
    Options options;
    options.code_file = path.c_str();
    LoadHexFile(&images_.code, path.c_str());
    if (split) SplitCombinedImage(chip_, images_);
    EXPECT_RUN_ERROR(
        FitTest(options, chip_, images_), 50,
        testing::StrEq(split ? "Can't fit data part of input file in DATA memory\n" + path +
                                   " holds a byte at 0x80000010; the 89S52's CODE "
                                   "memory is 0x0000-0x1FFF and it has no DATA "
                                   "memory\n"
                             : "Can't fit " + path + " in CODE memory\n" + path +
                                   " holds a byte at 0x80000010; the 89S52's CODE "
                                   "memory is 0x0000-0x1FFF\n"));
  }
}

}  // namespace
