// The GPIO and spidev transports end to end: transportcheck runs the chip's
// programming commands over them, with /dev/gpiochipN and /dev/spidevB.C
// served by the preload shim from a simulated chip kept in a state file. Each
// test first makes sure that no real GPIO chip or SPI device exists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/no_gpio.h"

namespace {

const char shim_path[] = KESTREL_BINARY_DIR "/kestrel_gpio_shim.so";
const char tool_path[] = KESTREL_BINARY_DIR "/tools/transportcheck/transportcheck";

const char gpio[] = "--gpio=gpiochip0:11,10,9,25";
const char spidev[] = "--spidev=/dev/spidev0.0:gpiochip0:25";

class GpioShim : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_TARGET("GPIO, spidev and the preload shim");
    SkipUnlessNoGpio();
  }
  TempDir dir;

  std::string State() const { return dir.file("board.sim"); }

  // The state file of a fresh board: an erased 89S52 with a crystal of khz
  // (12 MHz unless told) and the further lines given.
  void Board(const std::string& extra = "", unsigned khz = 12000) const {
    WriteFile(State(), "chip = 89S52\ncrystal_khz = " + std::to_string(khz) + "\n" + extra);
  }

  RunResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {},
                const std::function<void(pid_t, const std::string&)>& on_output = nullptr) const {
    RunOptions options;
    options.dir = dir.path();
    options.env = {std::string("LD_PRELOAD=") + shim_path, "KESTREL_GPIO_SIM=" + State(),
                   "KESTREL_GPIO_CHIPS=gpiochip0=54,gpiochip1=8", "KESTREL_GPIO_TRACE=1",
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.on_output = on_output;
    args.insert(args.begin(), tool_path);
    return RunProgram(args, options);
  }

  // The chip's flash as the state file keeps it.
  std::vector<uint8_t> Flash() const {
    std::vector<uint8_t> flash(8192, 0xFF);
    const std::string text = ReadFile(State());
    size_t at = text.find("flash:\n");
    if (at == std::string::npos) return flash;
    for (at += 7; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string row = text.substr(at, end - at);
      const unsigned address = std::stoul(row.substr(0, 4), nullptr, 16);
      for (unsigned i = 0; i < 16; ++i) {
        flash[address + i] = uint8_t(std::stoul(row.substr(6 + 3 * i, 2), nullptr, 16));
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return flash;
  }
};

// The pattern that transportcheck writes.
uint8_t Pattern(unsigned address) { return uint8_t(address * 7 + (address >> 8) + 1); }

// How many bytes from 0 on hold the pattern; every byte after them must be erased.
unsigned PatternBytes(const std::vector<uint8_t>& flash) {
  unsigned count = 0;
  while (count < flash.size() && flash[count] == Pattern(count)) ++count;
  for (unsigned i = count; i < flash.size(); ++i) {
    if (flash[i] != 0xFF) return unsigned(-1);
  }
  return count;
}

const char released[] = "gpio shim: lines 11,10,9,25 released with RST low\n";
const char released_rst[] = "gpio shim: lines 25 released with RST low\n";

TEST_F(GpioShim, ProgramsAndVerifiesOnEachTransport) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    unsigned crystal_khz;
    std::vector<std::string> env;
    const char* release;
  };
  const Case cases[] = {
      {"GPIO", {gpio, "-o12000"}, 12000, {}, released},
      {"GPIO at 800 kHz", {gpio, "-o800"}, 800, {}, released},
      {"GPIO, XTAL generated", {"--gpio=gpiochip0:11,10,9,25,4", "-o0"}, 0,
       {"KESTREL_GPIO_WIRING=SCK=11,MOSI=10,MISO=9,RST=25,XTAL=4"},
       "gpio shim: lines 11,10,9,25,4 released with RST low\n"},
      {"spidev", {spidev, "-o12000"}, 12000, {}, released_rst},
      {"spidev at 24 MHz", {spidev, "-o24000"}, 24000, {}, released_rst},
  };
  for (const Case& c : cases) {
    Board("", c.crystal_khz);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"id", "erase", "write", "300", "verify", "300"});
    const RunResult run = Run(args, c.env);
    EXPECT_EQ(run.out, "signature 1E 52 06\nwriting 300 bytes\nverify ok\nReset pin released\n")
        << c.name << "\n" << run.err;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, c.release) << c.name;
    EXPECT_EQ(PatternBytes(Flash()), 300u) << c.name;
    // A second run finds on the same state file what the first one wrote.
    const RunResult again = Run({c.args[0], c.args[1], "verify", "300"}, c.env);
    EXPECT_EQ(again.out, "verify ok\nReset pin released\n") << c.name;
    EXPECT_EQ(again.status, 0) << c.name;
  }
}

// With -ar RST is active low: the line is low while programming and high
// once released. The chip, wired straight, never sees RST high: no answer.
TEST_F(GpioShim, InvertedResetDrivesTheLineTheOtherWay) {
  for (const char* transport : {gpio, spidev}) {
    Board();
    const RunResult run = Run({transport, "-o12000", "-ar", "id"});
    EXPECT_EQ(run.out, "no answer to programming enable\nReset pin released\n") << transport;
    EXPECT_EQ(run.status, 10) << transport;
    EXPECT_EQ(run.err, transport == gpio ? "gpio shim: lines 11,10,9,25 released with RST high\n"
                                         : "gpio shim: lines 25 released with RST high\n")
        << transport;
  }
}

TEST_F(GpioShim, PageWritesOnEachTransport) {
  for (const char* transport : {gpio, spidev}) {
    Board();
    const RunResult run = Run({transport, "-o12000", "pagewrite", "512", "verify", "512"});
    EXPECT_EQ(run.out, "writing 512 bytes\nverify ok\nReset pin released\n") << transport;
    EXPECT_EQ(run.status, 0) << transport;
    EXPECT_EQ(PatternBytes(Flash()), 512u) << transport;
  }
}

// A crystal slower than -o tells makes the chip miss SCK phases: the run
// fails, as on real hardware. The crystal is far slower than -o, so that even
// GPIO writes slowed by a sanitizer make phases too short for it.
TEST_F(GpioShim, AnOscillatorAboveTheCrystalFails) {
  for (const char* transport : {gpio, spidev}) {
    Board("", 800);
    const RunResult run = Run({transport, "-o24000", "id"}, {"KESTREL_GPIO_NS=100"});
    EXPECT_EQ(run.out, "no answer to programming enable\nReset pin released\n") << transport;
    EXPECT_EQ(run.status, 10) << transport;
  }
}

TEST_F(GpioShim, LocksOnEachTransport) {
  for (const char* transport : {gpio, spidev}) {
    Board();
    const RunResult run = Run({transport, "-o12000", "locks", "lock", "1", "lock", "2", "locks"});
    EXPECT_EQ(run.out, "lock bits 00\nlock bits 0C\nReset pin released\n") << transport;
    EXPECT_EQ(run.status, 0) << transport;
    EXPECT_NE(ReadFile(State()).find("lock = 2\n"), std::string::npos) << transport;
  }
}

// Each way a chip answers while a write is busy ends in the byte written.
TEST_F(GpioShim, WritesThroughEachBusyAnswer) {
  for (const char* busy : {"complement", "toggle", "stale"}) {
    for (const char* transport : {gpio, spidev}) {
      Board(std::string("busy_read = ") + busy + "\n");
      const RunResult run = Run({transport, "-o12000", "write", "64", "verify", "64"});
      EXPECT_EQ(run.out, "writing 64 bytes\nverify ok\nReset pin released\n") << busy << " " << transport;
      EXPECT_EQ(PatternBytes(Flash()), 64u) << busy << " " << transport;
    }
  }
}

TEST_F(GpioShim, ErrorsSayWhatToDo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  const std::string gpio_access =
      "Join the gpio group (then log in again), or install the udev rule that the README gives.\n";
  const Case cases[] = {
      {"no such GPIO chip",
       {"--gpio=gpiochip7:11,10,9,25", "-o12000"},
       {},
       "Can't open GPIO chip /dev/gpiochip7: No such file or directory\n"
       "The GPIO chips here: gpiochip0, gpiochip1.\n"},
      {"no GPIO chip at all",
       {"--gpio=/dev/gpiochip0:11,10,9,25", "-o12000"},
       {"KESTREL_GPIO_CHIPS=gpiochip5=8", "KESTREL_GPIO_WIRING=RST=1", "KESTREL_SPIDEV="},
       "Can't open GPIO chip /dev/gpiochip0: No such file or directory\n"
       "The GPIO chips here: gpiochip5.\n"},
      {"GPIO permission",
       {gpio, "-o12000"},
       {"KESTREL_GPIO_DENIED=1"},
       "Can't open GPIO chip /dev/gpiochip0: Permission denied\n" + gpio_access},
      {"line in use",
       {gpio, "-o12000"},
       {"KESTREL_GPIO_HELD=9=spi0 MISO"},
       "GPIO chip /dev/gpiochip0: line 9 is in use by \"spi0 MISO\"\n"
       "Stop the program or driver that holds it, or choose another line.\n"},
      {"line beyond the chip",
       {"--gpio=gpiochip0:11,10,9,54", "-o12000"},
       {},
       "GPIO chip /dev/gpiochip0 has lines 0 to 53: there is no line 54\n"},
      {"RST of spidev beyond the chip",
       {"--spidev=/dev/spidev0.0:gpiochip1:8", "-o12000"},
       {},
       "GPIO chip /dev/gpiochip1 has lines 0 to 7: there is no line 8\n"},
      {"GPIO chip that is a file",
       {"--gpio=./board.sim:11,10,9,25", "-o12000"},
       {},
       "./board.sim is no GPIO chip: not a device\n"},
      {"spidev device that is a FIFO",
       {"--spidev=fifo:gpiochip0:25", "-o12000"},
       {},
       "fifo is no spidev device: not a device\n"},
      {"same line twice",
       {"--gpio=gpiochip0:11,10,9,10", "-o12000"},
       {},
       "--gpio=gpiochip0:11,10,9,10: line 10 is given twice (MOSI and RST)\n"},
      {"-o0 without XTAL", {gpio, "-o0"}, {},
       "-o0 generates the chip's clock on XTAL: give a fifth line in "
       "--gpio=CHIP:SCK,MOSI,MISO,RST,XTAL\n"},
      {"-o0 on spidev", {spidev, "-o0"}, {},
       "-o0 can't be used with --spidev: a hardware SPI can't generate the chip's clock. Give "
       "the board's crystal with -o, or use --gpio with a fifth line for XTAL\n"},
      {"no such spidev",
       {"--spidev=/dev/spidev1.0:gpiochip0:25", "-o12000"},
       {"KESTREL_SPIDEV=spidev0.0,spidev0.1"},
       "Can't open spidev device /dev/spidev1.0: No such file or directory\n"
       "The spidev devices here: spidev0.0, spidev0.1.\n"},
      {"no spidev in the kernel",
       {spidev, "-o12000"},
       {"KESTREL_SPIDEV="},
       "Can't open spidev device /dev/spidev0.0: No such file or directory\n"
       "No spidev device exists: the kernel lacks spidev or SPI is off (on a Raspberry Pi, "
       "dtparam=spi=on in config.txt; elsewhere modprobe spidev).\n"},
      {"spidev permission",
       {spidev, "-o12000"},
       {"KESTREL_GPIO_DENIED=1"},
       "Can't open spidev device /dev/spidev0.0: Permission denied\n"
       "Join the spi group (then log in again), or install the udev rule that the README "
       "gives.\n"},
  };
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    Board();
    const RunResult run = Run(c.args, c.env);
    EXPECT_EQ(run.out, c.out) << c.name << "\n" << run.err;
    EXPECT_EQ(run.status, 70) << c.name;
  }
}

TEST_F(GpioShim, SpidevTellsASlowerSpeedAtLevelOne) {
  Board();
  const RunResult run = Run({spidev, "-o12000", "-d1", "id"});
  EXPECT_EQ(run.out,
            "spidev device /dev/spidev0.0 gives 748502 Hz, less than the 750000 Hz asked: using "
            "it\nsignature 1E 52 06\nReset pin released\n");
  EXPECT_EQ(run.status, 0);
}

// A stop mid-write releases RST and the lines, and the chip keeps what was
// written before it.
TEST_F(GpioShim, AStopMidWriteReleasesTheChip) {
  for (const char* transport : {gpio, spidev}) {
    Board();
    bool sent = false;
    const RunResult run =
        Run({transport, "-o12000", "write", "4096"}, {}, [&](pid_t pid, const std::string& out) {
          if (!sent && out.find("writing") != std::string::npos) {
            usleep(200000);
            kill(pid, SIGTERM);
            sent = true;
          }
        });
    EXPECT_EQ(run.out, "writing 4096 bytes\nReset pin released\nstopped\n") << transport;
    EXPECT_EQ(run.status, 128 + SIGTERM) << transport;
    EXPECT_EQ(run.err, transport == gpio ? released : released_rst) << transport;
    const unsigned written = PatternBytes(Flash());
    EXPECT_GT(written, 0u) << transport;
    EXPECT_LT(written, 4096u) << transport;
  }
}

// An error that unwinds past the transport without switching it off still
// leaves RST low and the lines handed back.
TEST_F(GpioShim, ATransportDestroyedWhileOnReleasesTheChip) {
  for (const char* transport : {gpio, spidev}) {
    Board();
    const RunResult run = Run({transport, "-o12000", "id", "abandon"});
    EXPECT_EQ(run.out, "signature 1E 52 06\n") << transport;
    EXPECT_EQ(run.status, 70) << transport;
    EXPECT_EQ(run.err, transport == gpio ? released : released_rst) << transport;
  }
}

// The shim serves only what it is told to, and never a real device: without
// a state file nothing opens, and an unserved node is missing.
TEST_F(GpioShim, RefusesWhatItDoesNotServe) {
  RunOptions options;
  options.dir = dir.path();
  options.env = {std::string("LD_PRELOAD=") + shim_path, "ASAN_OPTIONS=verify_asan_link_order=0"};
  const RunResult run = RunProgram({tool_path, gpio, "-o12000", "id"}, options);
  EXPECT_EQ(run.out, "Can't open GPIO chip /dev/gpiochip0: Input/output error\n");
  EXPECT_EQ(run.err, "gpio shim: : no state file named (KESTREL_GPIO_SIM)\n");
  EXPECT_EQ(run.status, 70);
  const RunResult other = RunProgram({tool_path, "--gpio=/dev/gpiochip3:1,2,3,4", "id"}, options);
  EXPECT_EQ(other.out,
            "Can't open GPIO chip /dev/gpiochip3: No such file or directory\n"
            "The GPIO chips here: gpiochip0.\n");
}

}  // namespace
