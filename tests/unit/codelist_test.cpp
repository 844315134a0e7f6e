#include "common/codelist.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

std::string Pattern(const std::string& condition) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "Assertion failed: " + std::regex_replace(condition, special, R"(\$&)") +
         ", file common/codelist\\.cpp, line [0-9]+";
}

TEST(CodePortion, KeepsItsOwnCopyOfTheBytes) {
  uint8_t buffer[3] = {1, 2, 3};
  CodePortion p(0x100, 3, buffer);
  buffer[0] = buffer[1] = buffer[2] = 9;
  EXPECT_EQ(p.getByte(0x100), 1);
  EXPECT_EQ(p.getByte(0x102), 3);
  EXPECT_EQ(p.endAddress(), 0x102);
  EXPECT_EQ(p.next, nullptr);
  EXPECT_EQ(p.setByte(0x101, 0x55), 0x55);
  EXPECT_EQ(p._data[1], 0x55);
  EXPECT_EQ(buffer[1], 9);
}

TEST(CodePortion, AddressesAbove2GBCountAsUnsigned) {
  const uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  CodePortion across(0x7FFFFFF8, 16, bytes);
  EXPECT_EQ(uint32_t(across.endAddress()), 0x80000007u);
  EXPECT_EQ(across.getByte(int32_t(0x80000000)), 8);
  CodePortion top(int32_t(0xFFFFFFF0), 16, bytes);
  EXPECT_EQ(uint32_t(top.endAddress()), 0xFFFFFFFFu);
  EXPECT_EQ(top.getByte(-1), 15);
}

bool Holds(Listable* e, void* arg) {
  const CodePortion* p = static_cast<CodePortion*>(e);
  const int32_t a = *static_cast<int32_t*>(arg);
  return p->_addr <= a && a <= p->endAddress();
}

TEST(CodeList, AbuttingPortionsStaySeparateAndLookupFindsTheHolder) {
  const uint8_t low[2] = {1, 2}, high[2] = {3, 4};
  CodeList image;
  image.append(new CodePortion(0x10, 2, low));
  image.append(new CodePortion(0x12, 2, high));
  EXPECT_EQ(image.elementCount(), 2);
  for (int32_t a : {0x10, 0x11, 0x12, 0x13}) {
    CodePortion* p = static_cast<CodePortion*>(image.firstThat(Holds, &a));
    ASSERT_NE(p, nullptr) << a;
    EXPECT_EQ(p->getByte(a), a - 0x10 + 1);
  }
  int32_t outside = 0x14;
  EXPECT_EQ(image.firstThat(Holds, &outside), nullptr);
}

TEST(CodePortionDeathTest, BrokenPreconditionsAreReported) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_DEATH(CodePortion(0, 0, bytes), Pattern("l != 0"));
  EXPECT_DEATH(CodePortion(0, 4, nullptr), Pattern("d != 0"));
  const CodePortion p(0x100, 4, bytes);
  EXPECT_DEATH(p.getByte(0x104), Pattern("addr >= 0 && addr < _len"));
  EXPECT_DEATH(p.getByte(0xFF), Pattern("addr >= 0 && addr < _len"));
  CodePortion q(0x100, 4, bytes);
  EXPECT_DEATH(q.setByte(0x104, 0), Pattern("addr >= 0 && addr < _len"));
  EXPECT_DEATH(q.setByte(0xFF, 0), Pattern("addr >= 0 && addr < _len"));
}

}  // namespace
