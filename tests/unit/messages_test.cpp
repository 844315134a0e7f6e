// Fatal, Trace and the shortcuts built on them: what they print and how the
// process ends.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "base/messages.h"
#include "base/process.h"
#include "base/releases.h"
#include "chip/device.h"
#include "tests/support/child_process.h"

namespace {

TEST(Messages, FatalPrintsAndEndsWithItsCode) {
  struct Case {
    int code;
    std::function<void()> body;
    std::string out;
  } cases[] = {
      {0, [] { Fatal(0, "Nothing to do!\n%s\n", "hint"); }, "Nothing to do!\nhint\n"},
      {10, [] { Fail(10); }, ""},
      {255, [] { Fatal(-1, "XTAL==0 in Delayus\n"); }, "XTAL==0 in Delayus\n"},
      {50, [] { Fatal(50, "Can't write %s\nnext serial number is %lu", "sn.txt", 42ul); },
       "Can't write sn.txt\nnext serial number is 42"},
      {50, [] { CantFit("prog.hex", MemoryTitle(Memory::code)); },
       "Can't fit prog.hex in CODE memory\n"},
      {50, [] { CantFit("data part of input file", MemoryTitle(Memory::data)); },
       "Can't fit data part of input file in DATA memory\n"},
      {70, [] { FileNameRequired('C'); }, "File name required for -C\n"},
      {70, [] { ValueRequired("-ai"); }, "Value required for switch '-ai'\n"},
      {60, [] { throw OutOfMemoryError(); }, "Can't allocate memory\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = InChild(c.body);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.code) << c.out;
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Messages, TraceShowsLevelZeroAlwaysAndTheRestOnlyInDebugMode) {
  const auto traces = [] {
    Trace(0, "Chip serial number is %d\n", 41);
    Trace(1, "\t%% IsBlank from 0x%lX to 0x%lX\n", 0ul, 0xFFDul);
    Trace(3, "lock bit %d programmed\n", 1);
  };
  SetTraceLevel(0);
  EXPECT_EQ(InChild(traces).out, "Chip serial number is 41\n");
  SetTraceLevel(10);
  EXPECT_EQ(InChild(traces).out,
            "Chip serial number is 41\n\t% IsBlank from 0x0 to 0xFFD\nlock bit 1 programmed\n");
  SetTraceLevel(0);
}

// Releases print their names, so that the order in which they run shows.
TEST(Messages, ReleasesRunOnceNewestFirstAndGoOnAfterAFailingOne) {
  Releases releases;
  releases.Add([] { printf("old\n"); });
  releases.Add([] { printf("middle\n"); });
  releases.Add([] { Fatal(70, "failing\n"); });
  releases.Add([] { printf("new\n"); });
  testing::internal::CaptureStdout();
  const int code = releases.Run(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "new\nfailing\nmiddle\nold\n");
  EXPECT_EQ(code, 70) << "a failing release fails a run that was to succeed";

  testing::internal::CaptureStdout();
  EXPECT_EQ(releases.Run(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "each release runs once";
}

// The error that ended the run is the one its code tells, whatever fails
// after it; among failing releases the first one's code counts.
TEST(Messages, AnEarlierFailureKeepsItsCode) {
  Releases releases;
  releases.Add([] { Fatal(50, "older\n"); });
  releases.Add([] { Fatal(70, "newer\n"); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(releases.Run(10), 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "newer\nolder\n");
  releases.Add([] { Fatal(50, "older\n"); });
  releases.Add([] { Fatal(70, "newer\n"); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(releases.Run(0), 70);
  testing::internal::GetCapturedStdout();
}

TEST(Messages, SafeTextShowsOnlyPrintableAsciiAndCutsLongText) {
  const struct {
    std::string text;
    std::string safe;
  } cases[] = {
      {":0100000055AA ~", ":0100000055AA ~"},
      {std::string("a\0b\t\x1B[m\x7F\x80\xFF", 10), "a\\x00b\\x09\\x1B[m\\x7F\\x80\\xFF"},
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(80, 'x') + "..."},
      {std::string(79, 'x') + "\x01\x02", std::string(79, 'x') + "\\x01..."},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText(c.text), c.safe) << c.safe;
  EXPECT_EQ(SafeText(std::string(200, 'x'), std::string::npos), std::string(200, 'x'));
}

TEST(Messages, AssertionReportsConditionFileAndLineAndAborts) {
  const int line = __LINE__ + 1;
  const Outcome outcome = InChild([] { KASSERT(1 + 1 == 3); });
  EXPECT_EQ(outcome.err, "Assertion failed: 1 + 1 == 3, file tests/unit/messages_test.cpp, line " +
                             std::to_string(line) + "\n");
  EXPECT_EQ(outcome.status, 128 + SIGABRT);
}

}  // namespace
