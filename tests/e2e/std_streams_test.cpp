// The standard streams as a shell may hand them over: closed, or on a device
// that takes nothing. No file of the run takes the place of a closed stream,
// and output that is lost is never reported as success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

// With standard output closed, the messages of a run go nowhere, not into the
// serial-number file that the run opens: a failed verify leaves that file as
// it was.
TEST(StdStreams, AClosedStandardOutputDoesNotWriteIntoTheSerialNumberFile) {
  Bench bench("chip = 89S52\nfault = bad-cell 1FF0\n");
  bench.put("prog.hex", Hex(Bytes(16, 0x00), 0x1FF0));
  bench.put("sn.txt", "41\n");
  const RunResult run =
      RunShell(bench.dir(),
               "kestrel +89S52 -e -w -v -c*SERNO1=1FFC,sn.txt prog.hex " + bench.sim() + " >&-");
  EXPECT_EQ(run.status, 10);
  EXPECT_EQ(ReadFile(bench.path("sn.txt")), "41\n");
  EXPECT_EQ(run.err, "");
}

// With standard input closed, a HEX file opened as descriptor 0 would answer
// its own checksum question: here its byte 4096, just past what the reader
// buffered, is a 'Y'. The question must find no answer.
TEST(StdStreams, AClosedStandardInputDoesNotAnswerTheChecksumQuestion) {
  Bench bench("chip = 89S52\n");
  std::string hex = ":0100000000FE\n";  // the checksum should be FF
  while (hex.size() < 8192) hex += "#" + std::string(498, 'Y') + "\n";
  bench.put("prog.hex", hex + ":00000001FF\n");
  const RunResult run = RunShell(bench.dir(), "kestrel +89S52 -w prog.hex " + bench.sim() + " <&-");
  EXPECT_EQ(run.status, 50) << run.out;
  EXPECT_EQ(run.err,
            "In prog.hex, line 1:\nCSUM error in line\n  :0100000000FE\nRefused: standard input "
            "is no terminal to answer on; --bad-checksums=accept takes such lines, "
            "--bad-checksums=refuse refuses them\n");
  EXPECT_EQ(Flash(bench.state()), Memory({})) << "the chip was written";
}

// A standard output that takes nothing (a full disk) ends a run that would
// have succeeded with 50; a run that failed keeps its own code.
TEST(StdStreams, AFailedStandardOutputIsAFailure) {
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string err;
  };
  const std::string lost = "Can't write standard output\n";
  const std::vector<Case> cases = {
      {"a write", "+89S52 -w prog.hex --sim=chip.state", 50, lost},
      {"no arguments", "", 50, lost},
      {"the help", "-h", 50, lost},
      {"the version", "--version", 50, lost},
      {"a refused command line", "+89S52 -r --sim=chip.state", 70, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench("chip = 89S52\n");
    bench.put("prog.hex", Hex(Image(1024)));
    const RunResult run = RunShell(bench.dir(), "kestrel " + c.args + " >/dev/full");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
