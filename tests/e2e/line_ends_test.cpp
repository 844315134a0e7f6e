// Text files and output use the platform's line ends (CR LF on Windows), and
// every file kestrel reads may have either.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

std::string WithLineEnd(const std::string& text, const std::string& end) {
  std::string out;
  for (char c : text) out += c == '\n' ? end : std::string(1, c);
  return out;
}

TEST(LineEnds, FilesWithEitherLineEndAreRead) {
  for (const std::string end : {"\n", "\r\n"}) {
    SCOPED_TRACE(end == "\n" ? "LF" : "CR LF");
    Bench bench(WithLineEnd("chip = 89S52\ncable = nudap\n", end));
    const std::string hex = bench.put("prog.hex", WithLineEnd(Hex(Image(100)), end));
    bench.put("sn.txt", WithLineEnd("41\n", end));
    bench.put("cable.map", WithLineEnd("NAME=mine\nMOSI=D5\nSCK=D6\nRESET=D4\nMISO=ACK\n", end));
    const RunResult run =
        bench.run({"+89S52", "-am=cable.map", "-ew", hex, "-v", "-c*SERNO2=10,sn.txt"});
    EXPECT_NE(run.out.find(" passed\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(bench.path("sn.txt")), "42\n");
  }
}

// Every line of text ends with the platform's line end, and nothing else
// holds a CR.
void ExpectLineEnds(const std::string& what, const std::string& text) {
  const bool windows = WindowsTarget();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if ((at > 0 && text[at - 1] == '\r') != windows) {
      ADD_FAILURE() << what << ": line end at " << at << " is not " << (windows ? "CR LF" : "LF")
                    << "\n"
                    << text;
      return;
    }
  }
  const size_t returns = std::count(text.begin(), text.end(), '\r');
  const size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(returns, windows ? lines : 0) << what << " holds a CR besides the line ends";
}

TEST(LineEnds, TextIsWrittenWithThePlatformsLineEnds) {
  Bench bench("chip = 89S52\n");
  const std::string hex = bench.put("prog.hex", Hex(Image(100)));
  bench.put("sn.txt", "41\n");
  RunOptions options;
  options.dir = bench.dir();
  // The output as it comes, without the CR LF that RunKestrel makes LF.
  const RunResult run = RunProgram(
      KestrelCommand({"+89S52", "-ew", hex, "-c*SERNO2=10,sn.txt", Bench::sim()}), options);
  EXPECT_EQ(run.status, 0) << run.out;
  ExpectLineEnds("the output", run.out);
  ExpectLineEnds("the state file", ReadBinaryFile(bench.state_path()));
  ExpectLineEnds("the serial-number file", ReadBinaryFile(bench.path("sn.txt")));
  EXPECT_EQ(bench.run({"+89S52", "-r", "out.hex"}).status, 0);
  ExpectLineEnds("the HEX file", ReadBinaryFile(bench.path("out.hex")));
}

}  // namespace
