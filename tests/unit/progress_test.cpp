// The progress of a pass: the account's text, and the live line's redraws on
// the host's clock.
#include "common/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Progress, AccountNamesThePassBarPercentBytesAndTimes) {
  const uint64_t s = 1000000000;
  const struct {
    ProgressView view;
    const char* text;
  } cases[] = {
      {{"write", 0, 8192, 0}, "write [..........]   0%  0/8192 bytes  0:00 elapsed"},
      {{"verify", 4096, 8192, 4 * s},
       "verify [#####.....]  50%  4096/8192 bytes  0:04 elapsed, 0:04 left"},
      {{"read", 8192, 8192, 75 * s},
       "read [##########] 100%  8192/8192 bytes  1:15 elapsed, 0:00 left"},
      // More counted than announced: the account stops at the whole.
      {{"blank check", 9000, 8192, s},
       "blank check [##########] 100%  8192/8192 bytes  0:01 elapsed, 0:00 left"},
      {{"write", 1, 8192, 100 * s},
       "write [..........]   0%  1/8192 bytes  1:40 elapsed, 13651:40 left"},
  };
  for (const auto& c : cases) {
    char text[160];
    const size_t length = FormatProgress(c.view, text, sizeof text);
    EXPECT_EQ(std::string(text, length), c.text);
  }
  char small[8];
  EXPECT_EQ(FormatProgress(cases[1].view, small, sizeof small), 7u);
  EXPECT_STREQ(small, "verify ");
}

uint64_t fake_now = 0;
uint64_t FakeClock() { return fake_now; }

// What a pass of 8192 bytes prints when the clock moves on by tick after
// each 64 bytes.
std::string Pass(int columns, uint64_t tick) {
  fake_now = 0;
  testing::internal::CaptureStdout();
  {
    Progress progress("write", "", 512, 8192, columns, FakeClock);
    for (int i = 0; i < 8192; ++i) {
      progress.Add(1);
      if (i % 64 == 63) fake_now += tick;
    }
    progress.Finish();
  }
  return testing::internal::GetCapturedStdout();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Progress, PipedPassPrintsOnlyTheDots) { EXPECT_EQ(Pass(0, 50000000), std::string(16, '.')); }

TEST(Progress, LiveLineIsRedrawnAtMostTenTimesASecondAndEndsAsTheDots) {
  // 128 looks at the clock, 50 ms apart: the first draw, then one at every
  // second look from the third on.
  const std::string out = Pass(80, 50000000);
  EXPECT_EQ(Count(out, "write ["), 64u) << out;
  EXPECT_NE(out.find("  write [#####.....]  50%  4160/8192 bytes  0:03 elapsed, 0:03 left"),
            std::string::npos)
      << out;
  // The end: blanks over the account, then the row as piped.
  EXPECT_TRUE(out.size() > 17 && out.compare(out.size() - 17, 17, "\r" + std::string(16, '.')) == 0)
      << out;
  // No row grows past the terminal's last column but one.
  size_t column = 0, widest = 0;
  for (char c : out) {
    column = c == '\r' ? 0 : column + 1;
    widest = std::max(widest, column);
  }
  EXPECT_LE(widest, 79u);
}

TEST(Progress, NarrowTerminalCutsTheAccount) {
  const std::string out = Pass(30, 200000000);
  size_t column = 0, widest = 0;
  for (char c : out) {
    column = c == '\r' ? 0 : column + 1;
    widest = std::max(widest, column);
  }
  EXPECT_EQ(widest, 29u) << out;
}

}  // namespace
