// The memory image: portions, their order, the lookup and the split at a
// boundary.
#include "image/image.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/unit/image_helpers.h"

namespace {

std::string Assertion(const std::string& condition) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "Assertion failed: " + std::regex_replace(condition, special, R"(\$&)") +
         ", file image/image\\.cpp, line [0-9]+";
}

TEST(Portion, AddressesAreUnsignedUpToTheTopOfTheAddressSpace) {
  struct Case {
    const char* name;
    uint32_t start;
    int length;
    uint32_t end;
    std::vector<uint32_t> held, not_held;
  };
  const Case cases[] = {
      {"a portion low in memory", 0x100, 3, 0x102, {0x100, 0x102}, {0xFF, 0x103, 0x80000100}},
      {"a portion across 0x80000000",
       0x7FFFFFF8,
       16,
       0x80000007,
       {0x7FFFFFF8, 0x80000000, 0x80000007},
       {0x7FFFFFF7, 0x80000008, 0}},
      {"a portion at 0x80000000", 0x80000000, 1, 0x80000000, {0x80000000}, {0x7FFFFFFF, 0}},
      {"a portion that ends at 0xFFFFFFFF",
       0xFFFFFFF0,
       16,
       0xFFFFFFFF,
       {0xFFFFFFF0, 0xFFFFFFFF},
       {0xFFFFFFEF, 0, 0xF}},
  };
  for (const Case& c : cases) {
    Image image = PatternImage({{c.start, c.length}});
    Portion& p = image[0];
    EXPECT_EQ(p.End(), c.end) << c.name;
    for (uint32_t a : c.held) {
      EXPECT_TRUE(p.Holds(a)) << c.name << ": 0x" << std::hex << a;
      EXPECT_EQ(p.At(a), Pattern(a)) << c.name << ": 0x" << std::hex << a;
    }
    for (uint32_t a : c.not_held) EXPECT_FALSE(p.Holds(a)) << c.name << ": 0x" << std::hex << a;
  }
}

TEST(Portion, KeepsItsOwnCopyOfTheBytes) {
  uint8_t buffer[3] = {1, 2, 3};
  Image image;
  AddPortion(&image, 0x100, buffer, 3);
  buffer[0] = buffer[1] = buffer[2] = 9;
  image[0].At(0x101) = 0x55;
  EXPECT_EQ(Dump(image), "100+3:015503");
  EXPECT_EQ(buffer[1], 9);
}

TEST(SortImage, OrdersByUnsignedStartThenByEnd) {
  Image image = PatternImage({{0x80000000, 1},
                              {0x20, 4},
                              {0xFFFFFFF0, 16},
                              {0x20, 1},
                              {0x7FFFFFFF, 1},
                              {0, 2},
                              {0x20, 2}});
  SortImage(&image);
  EXPECT_EQ(Dump(image), "0+2:" + Hex(PatternBytes(0, 2)) + " 20+1:" + Hex(PatternBytes(0x20, 1)) +
                             " 20+2:" + Hex(PatternBytes(0x20, 2)) +
                             " 20+4:" + Hex(PatternBytes(0x20, 4)) +
                             " 7FFFFFFF+1:" + Hex(PatternBytes(0x7FFFFFFF, 1)) +
                             " 80000000+1:" + Hex(PatternBytes(0x80000000, 1)) +
                             " FFFFFFF0+16:" + Hex(PatternBytes(0xFFFFFFF0, 16)));
}

// Two ordered halves merged by turns, as a file that alternates between two
// areas gives them: the pattern on which a sort whose gaps halve does
// quadratic work.
TEST(SortImage, OrdersInterleavedAreas) {
  const uint32_t n = 1 << 14;
  Image image;
  for (uint32_t i = 0; i < n / 2; ++i) {
    for (uint32_t start : {16 * i, 16 * (n / 2 + i)}) {
      AddPortion(&image, start, PatternBytes(start, 16).data(), 16);
    }
  }
  SortImage(&image);
  ASSERT_EQ(image.size(), n);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(image[i].start, 16 * i) << "portion " << i;
    ASSERT_EQ(image[i].bytes, PatternBytes(16 * i, 16)) << "portion " << i;
  }
}

TEST(FindPortion, FindsTheHolderAmongAbuttingPortions) {
  Image image = PatternImage({{0x10, 2}, {0x12, 2}, {0x80000000, 2}});
  struct Case {
    uint32_t address;
    int portion;  // index of the holder, -1 for none
  };
  const Case cases[] = {{0xF, -1},  {0x10, 0},       {0x11, 0},       {0x12, 1},        {0x13, 1},
                        {0x14, -1}, {0x80000000, 2}, {0x80000001, 2}, {0x80000002, -1}, {0, -1}};
  for (const Case& c : cases) {
    const Portion* p = FindPortion(&image, c.address);
    EXPECT_EQ(p ? p - image.data() : -1, c.portion) << "0x" << std::hex << c.address;
  }
  Image empty;
  EXPECT_EQ(FindPortion(&empty, 0), nullptr) << "an empty image holds nothing";
}

TEST(SplitImage, MovesWhatLiesAtAndAboveTheBoundary) {
  struct Case {
    const char* name;
    uint32_t boundary;
    std::vector<std::pair<uint32_t, int>> portions;
    std::string code, data;  // Dump() of both images after the split
  };
  const auto bytes = [](uint32_t from, int n) {
    return std::string(":").append(Hex(PatternBytes(from, n)));
  };
  const Case cases[] = {
      {"a portion that ends just below the boundary stays",
       0x1000,
       {{0xFF0, 16}},
       "FF0+16" + bytes(0xFF0, 16),
       ""},
      {"a portion that starts at the boundary moves whole to 0",
       0x1000,
       {{0xFF0, 16}, {0x1000, 16}},
       "FF0+16" + bytes(0xFF0, 16),
       "0+16" + bytes(0x1000, 16)},
      {"a portion one byte across the boundary is cut",
       0x1000,
       {{0xFFF, 2}},
       "FFF+1" + bytes(0xFFF, 1),
       "0+1" + bytes(0x1000, 1)},
      {"portions above keep their order and gaps",
       0x1000,
       {{0, 1}, {0xFFE, 4}, {0x1100, 2}, {0x2000, 1}},
       "0+1" + bytes(0, 1) + " FFE+2" + bytes(0xFFE, 2),
       "0+2" + bytes(0x1000, 2) + " 100+2" + bytes(0x1100, 2) + " 1000+1" + bytes(0x2000, 1)},
      {"a boundary of 0x80000000 is compared unsigned",
       0x80000000,
       {{0x7FFFFFFF, 2}, {0xFFFFFFFF, 1}},
       "7FFFFFFF+1" + bytes(0x7FFFFFFF, 1),
       "0+1" + bytes(0x80000000, 1) + " 7FFFFFFF+1" + bytes(0xFFFFFFFF, 1)},
      {"a portion at the top moves below the top less the boundary",
       0x2000,
       {{0xFFFFFFF0, 16}},
       "",
       "FFFFDFF0+16" + bytes(0xFFFFFFF0, 16)},
      {"an empty image stays empty", 0x2000, {}, "", ""},
  };
  for (const Case& c : cases) {
    Image code = PatternImage(c.portions), data;
    SplitImage(&code, &data, c.boundary);
    EXPECT_EQ(Dump(code), c.code) << c.name;
    EXPECT_EQ(Dump(data), c.data) << c.name;
  }
}

TEST(ImageDeathTest, BrokenPreconditionsAreReported) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  Image image;
  EXPECT_DEATH(AddPortion(&image, 0, bytes, 0), Assertion("n != 0"));
  EXPECT_DEATH(AddPortion(&image, 0, nullptr, 4), Assertion("bytes"));
  AddPortion(&image, 0x100, bytes, 4);
  EXPECT_DEATH(image[0].At(0x104), Assertion("Holds(address)"));
  EXPECT_DEATH(image[0].At(0xFF), Assertion("Holds(address)"));
}

}  // namespace
