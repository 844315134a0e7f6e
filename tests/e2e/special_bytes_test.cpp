// Constant bytes from the command line, patched into the image before it is
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chipfiles.h"

namespace {

// 32 zero bytes from address 0.
const std::string head_hex = HexFile({{0x0000, Bytes(32, 0x00)}});

Flash Zeros() {
  Flash flash;
  for (int a = 0; a < 32; ++a) flash[a] = 0x00;
  return flash;
}

struct Patch {
  std::vector<std::string> commands;
  Flash changed;  // bytes that differ from the file
};

TEST(Bytes, CommandsPatchTheWrittenImage) {
  const Patch cases[] = {
      {{"-c*BYTES2=10,ABCD"}, {{0x10, 0xAB}, {0x11, 0xCD}}},
      {{"-c*bytes1=1f,5a"}, {{0x1F, 0x5A}}},
      // The second command replaces the first entirely.
      {{"-c*BYTES1=10,11", "-c*BYTES1=12,22"}, {{0x12, 0x22}}},
      // BYTES goes in after SERNO: where both cover a byte, BYTES stays.
      {{"-c*SERNO2=10,sn.txt", "-c*BYTES1=11,AB"}, {{0x10, 0x29}, {0x11, 0xAB}}},
  };
  for (const Patch& c : cases) {
    SCOPED_TRACE(c.commands.front());
    Bench bench;
    bench.Write("prog.hex", head_hex);
    bench.Write("sn.txt", "41\n");
    std::vector<std::string> args = c.commands;
    args.insert(args.end(), {"-ew", "prog.hex"});
    const RunResult run = bench.Run(args);
    EXPECT_EQ(run.status, 0) << run.out;
    Flash expected = Zeros();
    for (const auto& [address, byte] : c.changed) expected[address] = byte;
    EXPECT_EQ(bench.ChipFlash(), expected);
    // The file itself is not changed.
    EXPECT_EQ(bench.Read("prog.hex"), head_hex);
  }
}

TEST(Bytes, OddLengthOrNoBytesAreRefused) {
  for (const std::string command : {"-c*BYTES2=10,ABC", "-c*BYTES2=10"}) {
    SCOPED_TRACE(command);
    Bench bench;
    bench.Write("prog.hex", head_hex);
    const RunResult run = bench.Run({"-ew", command, "prog.hex"});
    EXPECT_EQ(run.status, 70);
    EXPECT_EQ(AfterCommand(run.out), "Invalid HEX file switch extension '" + command + "'\n");
    EXPECT_EQ(bench.ChipFlash(), Flash{});
  }
}

}  // namespace
