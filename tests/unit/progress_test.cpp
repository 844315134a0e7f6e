// The progress of a pass: what a pass tells its sink, the live and kept
// lines' texts, and what the screen sink prints in each style.
#include "chip/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "programmer/screen.h"

namespace {

const uint64_t s = 1000000000;

// What a pass tells its sink, as text: D<done> for a dot, B<done> between
// dots, E<done> at the end.
class Recorder final : public ProgressSink {
 public:
  void Begin(const char* pass, const char* prefix, uint32_t total) override {
    log += std::string("<") + pass + "|" + prefix + "|" + std::to_string(total) + ">";
  }
  void Dot(uint32_t done) override { log.append("D").append(std::to_string(done)); }
  void Between(uint32_t done) override { between += 1, last_between = done; }
  void End(uint32_t done) override { log.append("E").append(std::to_string(done)); }
  void Bad(int32_t address) override { log.append("!").append(std::to_string(address)); }
  std::string log;
  int between = 0;
  uint32_t last_between = 0;
};

TEST(Progress, TellsTheSinkOfEachDotBetweenThemAndOfTheEnd) {
  Recorder sink;
  {
    Progress progress("read", "", 512, 1500, &sink);
    progress.Add(600);  // a chunk of more than a dot
    for (int i = 0; i < 900; ++i) progress.Add(1);
    progress.Bad(7);
    progress.Finish();
    testing::internal::CaptureStdout();
    progress.Add(512);  // after the end: a plain dot, the sink is not told
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".");
  }
  // The dot is due at the 512th byte, even inside a chunk.
  EXPECT_EQ(sink.log, "<read||1500>D512D1024!7E1500");
  // An eighth of a dot apart: 900 single bytes give 14 looks, the chunk one.
  EXPECT_EQ(sink.between, 15);
  EXPECT_EQ(sink.last_between, 1496u);
}

TEST(Progress, WithoutASinkPrintsThePlainDotsAndAnErrorEndsThePassOnce) {
  testing::internal::CaptureStdout();
  {
    Progress progress("write", "", 32, 100, nullptr);
    progress.Add(100);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "...");
  Recorder sink;
  try {
    Progress progress("write", "", 512, 8192, &sink);
    progress.Add(513);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(sink.log, "<write||8192>D512E513");
}

TEST(Progress, LiveAndKeptLines) {
  const struct {
    const char* pass;
    uint32_t done, total;
    uint64_t elapsed;
    const char* live;
    const char* kept;
  } cases[] = {
      {"write", 0, 8192, 0, "write [..........]   0% -:-- left", "write 0 of 8192 bytes in 0.0 s"},
      {"verify", 4096, 8192, 4 * s, "verify [#####.....]  50% 0:04 left",
       "verify 4096 of 8192 bytes in 4.0 s"},
      {"blank check", 8192, 8192, 75 * s, "blank check [##########] 100% 0:00 left",
       "blank check 8192 bytes in 75.0 s"},
      // More counted than announced: the line stops at the whole.
      {"read", 9000, 8192, s / 2, "read [##########] 100% 0:00 left", "read 9000 bytes in 0.5 s"},
      {"write", 1, 8192, 100 * s, "write [..........]   0% 13651:40 left",
       "write 1 of 8192 bytes in 100.0 s"},
  };
  for (const auto& c : cases) {
    char text[64];
    const size_t length = LiveLine(c.pass, c.done, c.total, c.elapsed, text, sizeof text);
    EXPECT_EQ(std::string(text, length), c.live);
    EXPECT_EQ(KeptLine(c.pass, c.done, c.total, c.elapsed), c.kept);
  }
  // The longest pass fits 40 columns without touching the last one.
  char text[64];
  EXPECT_EQ(LiveLine("blank check", 4096, 8192, 9 * 60 * s, text, sizeof text), 39u);
  char small[8];
  EXPECT_EQ(LiveLine("verify", 1, 2, 0, small, sizeof small), 7u);
  EXPECT_STREQ(small, "verify ");
}

uint64_t fake_now = 0;
uint64_t FakeClock() { return fake_now; }

// What a blank check of 8192 bytes prints when the clock moves on by tick
// after each 64 bytes.
std::string Pass(ProgressStyle style, int columns, uint64_t tick) {
  fake_now = 0;
  PassScreen screen(style, columns, FakeClock);
  testing::internal::CaptureStdout();
  fputs("Code: ", stdout);
  {
    Progress progress("blank check", "Code: ", 512, 8192, &screen);
    for (int i = 0; i < 8192; ++i) {
      progress.Add(1);
      if (i % 64 == 63) fake_now += tick;
    }
  }
  fputs(" done\n", stdout);
  return testing::internal::GetCapturedStdout();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PassScreen, DotsAndPercentages) {
  EXPECT_EQ(Pass(PROGRESS_DOTS, 80, s), "Code: " + std::string(16, '.') + " done\n");
  const std::string percent = Pass(PROGRESS_PERCENT, 80, s);
  EXPECT_EQ(Count(percent, "%\n"), 101u) << percent;
  EXPECT_EQ(percent.substr(0, 13), "Code: \n0%\n1%\n");
  EXPECT_TRUE(percent.find("\n99%\n100%\nCode:  done\n") != std::string::npos) << percent;
}

TEST(PassScreen, LiveLineRedrawsAfterEachDotAndAtMostTenTimesASecond) {
  // 128 looks 50 ms apart: the first draw, then one at every second look;
  // a dot draws at once and puts off the next look's draw.
  const std::string out = Pass(PROGRESS_LIVE, 80, s / 20);
  EXPECT_EQ(Count(out, "\rblank check ["), 65u) << out;
  // A clock that stands still: the first draw, then one after each dot.
  EXPECT_EQ(Count(Pass(PROGRESS_LIVE, 80, 0), "\rblank check ["), 17u);
  EXPECT_NE(out.find("\rblank check [#####.....]  50% 0:03 left"), std::string::npos) << out;
  // The pass leaves its line, blanks over the rest of the live line, and
  // the dots as piped.
  EXPECT_TRUE(out.find("\rblank check 8192 bytes in 6.4 s        \nCode: " + std::string(16, '.') +
                       " done\n") != std::string::npos)
      << out;
  // No row reaches the terminal's last column.
  size_t column = 0, widest = 0;
  for (char c : out) {
    column = c == '\r' || c == '\n' ? 0 : column + 1;
    widest = std::max(widest, column);
  }
  EXPECT_LE(widest, 79u);
}

TEST(PassScreen, NarrowTerminalCutsTheLiveLineAndAPrefixThatDoesNotFitKeepsTheDots) {
  const std::string narrow = Pass(PROGRESS_LIVE, 20, s);
  EXPECT_NE(narrow.find("\rblank check [####.."), std::string::npos) << narrow;
  EXPECT_EQ(narrow.find("\rblank check [####..."), std::string::npos) << narrow;
  EXPECT_EQ(Pass(PROGRESS_LIVE, 6, s), Pass(PROGRESS_DOTS, 6, s));
  EXPECT_EQ(Pass(PROGRESS_LIVE, 1, s), Pass(PROGRESS_DOTS, 1, s));
}

TEST(PassScreen, KeepsTheFirstBadAddress) {
  PassScreen screen(PROGRESS_DOTS, 0, FakeClock);
  EXPECT_EQ(screen.first_bad(), -1);
  testing::internal::CaptureStdout();
  {
    Progress verify("verify", "", 512, 10, &screen);
    verify.Bad(0x10);
    verify.Bad(0x20);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(screen.first_bad(), 0x10);
}

}  // namespace
