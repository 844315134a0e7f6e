// Writing under every answer a chip may give while a write is busy, page
// writes and page reads, and the simulated time of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const char* const kBusyReads[] = {"complement", "toggle", "stale"};

std::string Board(const std::string& busy_read, const std::string& more = "") {
  return "chip = 89S52\nbusy_read = " + busy_read + "\n" + more;
}

// The output without the simulated time, which a debug run prints last.
std::string WithoutTime(const std::string& out) {
  return out.substr(0, out.find("\t% simulated time"));
}

// The chip clocks of the full-image write; each pair of a busy answer and a
// clock is a test of its own, so that the suite's runs spread over the cores.
struct WriteClock {
  const char* name;
  std::vector<std::string> switches;
};
const WriteClock kClocks[] = {
    {"o800", {}}, {"o3000", {"-o3000"}}, {"o12000", {"-o12000"}}, {"o0", {"-o0"}}};

// Names the clock in the test's name.
void PrintTo(const WriteClock& clock, std::ostream* out) { *out << clock.name; }

class FullImage : public testing::TestWithParam<std::tuple<std::string, WriteClock>> {};

TEST_P(FullImage, IsWrittenAndVerifiedWhateverTheChipAnswersWhileBusy) {
  const auto& [busy_read, clock] = GetParam();
  const Bytes image = Image(8192, 12);
  for (const char* mode : {"byte mode", "--page-write"}) {
    const std::string name = busy_read + ", -" + clock.name + ", " + mode;
    Bench bench(Board(busy_read) + FlashRows(Memory(Image(8192, 3))));
    const std::string hex = bench.put("prog.hex", Hex(image));
    std::vector<std::string> args = {"+89S52", "-evw", hex};
    args.insert(args.end(), clock.switches.begin(), clock.switches.end());
    if (mode[0] == '-') args.push_back(mode);
    const RunResult run = bench.run(args);
    EXPECT_TRUE(
        EndsWith(AfterCommand(run.out), "................ done\n passed\n" + std::string(released)))
        << name << "\n"
        << run.out;
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(Flash(bench.state()), image) << name << ": the chip does not hold the file";
  }
}

INSTANTIATE_TEST_SUITE_P(ChipWrite, FullImage,
                         testing::Combine(testing::ValuesIn(std::vector<std::string>(
                                              std::begin(kBusyReads), std::end(kBusyReads))),
                                          testing::ValuesIn(kClocks)),
                         [](const testing::TestParamInfo<FullImage::ParamType>& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

TEST(ChipWrite, AWriteThatNeverEndsStopsThePoll) {
  // 0x7F over an erased cell would read as the data-polling answer for ever;
  // a chip that answers the old byte shows 0xFF for ever.
  Bytes image = Image(64);
  for (uint8_t& byte : image) byte = byte == 0x7F ? 0x7E : byte;
  for (const char* busy_read : kBusyReads) {
    Bench bench(Board(busy_read, "fault = busy-forever\n"));
    const std::string hex = bench.put("prog.hex", Hex(image));
    const RunResult run = bench.run({"+89S52", "-evw", hex});
    EXPECT_EQ(AfterCommand(run.out), Connected() + "Device erased\n" + Connected() +
                                         "Programming CODE memory\n"
                                         "Poll: can't write byte to CODE memory at 0x0\n" +
                                         released)
        << busy_read;
    EXPECT_EQ(run.status, 10) << busy_read;
  }
}

// The ways of writing the code memory: a byte write each, the same with
// polling asked for, and page writes.
struct WriteMode {
  const char* name;
  std::vector<std::string> switches;
};
const WriteMode kModes[] = {
    {"-w", {"-w"}}, {"-wp", {"-wp"}}, {"--page-write", {"-w", "--page-write"}}};

std::string Programming(const WriteMode& mode) {
  return std::string("Programming CODE memory\n") +
         (mode.switches[0] == "-wp" ? "Warning: can't use write polling for CODE memory of 89S52\n"
                                    : "");
}

// Without an erase a write may meet bytes that the chip already holds: the
// same program again, and an old program's bytes in a page that the image
// covers only in part, which the page write leaves as they are.
TEST(ChipWrite, BytesThatTheChipAlreadyHoldsNeedNoErase) {
  const Bytes program = Image(0x200, 8), more = Image(0x80, 9);
  Bytes before = Memory(program);
  for (int a = 0x280; a < 0x300; ++a) before[a] = 0x00;
  Bytes after = before;
  std::copy(more.begin(), more.end(), after.begin() + 0x200);
  for (const char* busy_read : kBusyReads) {
    for (const WriteMode& mode : kModes) {
      const std::string name = std::string(busy_read) + ", " + mode.name;
      Bench bench(Board(busy_read) + FlashRows(before));
      std::vector<std::string> args = {
          "+89S52", "-v", bench.put("prog.hex", HexRecords(program) + Hex(more, 0x200))};
      args.insert(args.end(), mode.switches.begin(), mode.switches.end());
      const RunResult run = bench.run(args);
      EXPECT_EQ(AfterCommand(run.out), Connected() + Programming(mode) +
                                           ". done\nVerifying CODE memory\n. done\n passed\n" +
                                           released)
          << name;
      EXPECT_EQ(run.status, 0) << name;
      EXPECT_EQ(Flash(bench.state()), after) << name;
    }
  }
}

// What examples/blink/Makefile suggests, on a chip whose byte 0x10 does not
// take: the write ends there.
TEST(ChipWrite, TheExampleOnACellThatDoesNotTakeItsByte) {
  for (const WriteMode& mode : kModes) {
    Bench bench("chip = 89S52\nfault = bad-cell 0010\n");
    std::vector<std::string> args = {"+89S52", "-e", SourcePath("examples/blink/blink.hex")};
    args.insert(args.end(), mode.switches.begin(), mode.switches.end());
    const RunResult run = bench.run(args);
    EXPECT_EQ(AfterCommand(run.out),
              Connected() + "Device erased\n" + Connected() + Programming(mode) +
                  "Poll: can't write byte to CODE memory at 0x10\n" + released)
        << mode.name;
    EXPECT_EQ(run.status, 10) << mode.name;
  }
}

TEST(ChipWrite, PageReadsShowExactlyWhatByteReadsShow) {
  // The chip: the image with one byte changed and a byte set in a gap.
  Bytes low = Image(300, 5), high = Image(100, 6);
  Bytes memory = Memory(low);
  for (size_t i = 0; i < high.size(); ++i) memory[0x1000 + i] = high[i];
  memory[0x0123] ^= 0x0F;
  memory[0x0800] = 0x00;
  Bench bench("chip = 89S52\n" + FlashRows(memory));
  const std::string hex = bench.put("prog.hex", HexRecords(low) + Hex(high, 0x1000));
  const std::vector<std::vector<std::string>> runs = {
      {"-v", "-%", hex}, {"-v+", "-%", hex}, {"-b", "-%"},
      {"-bn"},           {"-r", "back.hex"}, {"-v+", "-n", hex},
  };
  for (const std::vector<std::string>& switches : runs) {
    std::vector<std::string> args = {"+89S52"};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult pages = bench.run(args);
    const std::string pages_file = ReadFile(bench.path("back.hex"));
    args.push_back("--byte-reads");
    const RunResult bytes = bench.run(args);
    const std::string name = switches[0] + " " + switches.back();
    EXPECT_EQ(AfterCommand(WithoutTime(pages.out)), AfterCommand(WithoutTime(bytes.out))) << name;
    EXPECT_EQ(pages.status, bytes.status) << name;
    EXPECT_EQ(pages_file, ReadFile(bench.path("back.hex"))) << name;
  }
}

TEST(ChipWrite, ADebugRunEndsWithTheSimulatedTime) {
  Bench bench("chip = 89S52\n");
  RunResult run = bench.run({"+89S52", "-e", "-%"});
  // Two identifications of 200 ms each and the erase time of 600 ms.
  const std::regex last("[\\s\\S]*Reset pin released\n\t% simulated time 1\\.0[0-9]{2} s\n");
  EXPECT_TRUE(std::regex_match(AfterCommand(run.out), last)) << run.out;
  EXPECT_EQ(run.status, 0);
  run = bench.run({"+89S52", "-e"});
  EXPECT_EQ(run.out.find("simulated time"), std::string::npos) << "a trace of level 1 only";
}

}  // namespace
