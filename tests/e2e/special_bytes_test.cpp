// Constant bytes from the command line, patched into the image before it is
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"

using namespace chip;

namespace {

// 32 zero bytes from address 0.
const std::string head_hex = HexFile({{0x0000, Bytes(32, 0x00)}});

FlashMap Zeros() {
  FlashMap flash;
  for (int a = 0; a < 32; ++a) flash[a] = 0x00;
  return flash;
}

struct Patch {
  std::vector<std::string> commands;
  FlashMap changed;  // bytes that differ from the file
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
    bench.put("prog.hex", head_hex);
    bench.put("sn.txt", "41\n");
    std::vector<std::string> args = {"+89S52"};
    args.insert(args.end(), c.commands.begin(), c.commands.end());
    args.insert(args.end(), {"-ew", "prog.hex"});
    const RunResult run = bench.run(args);
    EXPECT_EQ(run.status, 0) << run.out;
    FlashMap expected = Zeros();
    for (const auto& [address, byte] : c.changed) expected[address] = byte;
    EXPECT_EQ(bench.flash_map(), expected);
    // The file itself is not changed.
    EXPECT_EQ(bench.read("prog.hex"), head_hex);
  }
}

TEST(Bytes, OddLengthOrNoBytesAreRefused) {
  for (const std::string command : {"-c*BYTES2=10,ABC", "-c*BYTES2=10"}) {
    SCOPED_TRACE(command);
    Bench bench;
    bench.put("prog.hex", head_hex);
    const RunResult run = bench.run({"+89S52", "-ew", command, "prog.hex"});
    EXPECT_EQ(run.status, 70);
    EXPECT_EQ(AfterCommand(run.out), "Invalid HEX file switch extension '" + command + "'\n");
    EXPECT_EQ(bench.flash_map(), FlashMap{});
  }
}

}  // namespace
