// kestrel on a board's own lines, end to end: --gpio and --spidev with
// /dev/gpiochipN and /dev/spidevB.C served by the preload shim from a
// simulated chip kept in a state file. The tests check what a user sees, the
// exit code, the lines' release that the shim traces, and what the chip holds
// afterwards. Each test first makes sure that no real GPIO chip or SPI device
// exists.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"
#include "tests/support/no_gpio.h"

using namespace chip;

namespace {

const char shim_path[] = KESTREL_BINARY_DIR "/kestrel_gpio_shim.so";

const char gpio[] = "--gpio=gpiochip0:11,10,9,25";
const char spidev[] = "--spidev=/dev/spidev0.0:gpiochip0:25";

const char released_lines[] = "gpio shim: lines 11,10,9,25 released with RST low\n";
const char released_rst[] = "gpio shim: lines 25 released with RST low\n";

// What the shim traces when the transport's lines are handed back.
const char* Release(const std::string& transport) {
  return transport == gpio ? released_lines : released_rst;
}

class GpioShim : public StandInTest {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_TARGET("GPIO, spidev and the preload shim");
    SkipUnlessNoGpio();
  }

  // Runs kestrel on an 89S52 under the shim, in the test's folder, with the
  // shim's environment (two GPIO chips, the release traced) and env after it.
  RunResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) const {
    RunOptions options;
    options.dir = dir.path();
    options.env = {std::string("LD_PRELOAD=") + shim_path, "KESTREL_GPIO_SIM=" + State(),
                   "KESTREL_GPIO_CHIPS=gpiochip0=54,gpiochip1=8", "KESTREL_GPIO_TRACE=1",
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    args.insert(args.begin(), "+89S52");
    return RunKestrel(args, options);
  }
};

const std::string erase_write_verify_300 = Connected() + "Device erased\n" + Connected() +
                                           "Programming CODE memory\n done\n"
                                           "Verifying CODE memory\n done\n passed\n" +
                                           released;

TEST_F(GpioShim, ProgramsAndVerifiesOnEachTransport) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    unsigned crystal_khz;
    std::vector<std::string> env;
    const char* release;
  };
  const Case cases[] = {
      {"GPIO at 800 kHz", {gpio, "-o800"}, 800, {}, released_lines},
      {"GPIO, XTAL generated",
       {"--gpio=gpiochip0:11,10,9,25,4", "-o0"},
       0,
       {"KESTREL_GPIO_WIRING=SCK=11,MOSI=10,MISO=9,RST=25,XTAL=4"},
       "gpio shim: lines 11,10,9,25,4 released with RST low\n"},
      {"spidev at 24 MHz", {spidev, "-o24000"}, 24000, {}, released_rst},
  };
  const Bytes image = Image(300);
  for (const Case& c : cases) {
    Board("", c.crystal_khz);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-evw", HexFile(image)});
    const RunResult run = Run(args, c.env);
    EXPECT_EQ(AfterCommand(run.out), erase_write_verify_300) << c.name << "\n" << run.err;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, c.release) << c.name;
    EXPECT_EQ(ChipFlash(), Memory(image)) << c.name;
    // A second run finds on the same state file what the first one wrote.
    args = c.args;
    args.insert(args.end(), {"-v", "prog.hex"});
    const RunResult again = Run(args, c.env);
    EXPECT_EQ(AfterCommand(again.out),
              Connected() + "Verifying CODE memory\n done\n passed\n" + released)
        << c.name;
    EXPECT_EQ(again.status, 0) << c.name;
  }
}

// The erase, the connect waits and the write cycles are waited for asleep:
// an erase, 600 ms of waits, costs a small part of its time in processor
// time (a wait that spun would take all of it).
TEST_F(GpioShim, WaitsGiveTheProcessorBack) {
  const auto ns = [](const timeval& t) {
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_usec) * 1000u;
  };
  for (const char* transport : {gpio, spidev}) {
    Board();
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = Run({transport, "-o12000", "-e"});
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(run.status, 0) << transport << "\n" << run.out;
    const uint64_t cpu =
        ns(after.ru_utime) - ns(before.ru_utime) + ns(after.ru_stime) - ns(before.ru_stime);
    EXPECT_LT(2 * cpu, uint64_t(wall)) << transport << ": " << cpu / 1000000
                                       << " ms of processor time in " << wall / 1000000 << " ms";
  }
}

// What a run prints where no chip answers on GPIO lines: the lines it used,
// as the chip's offsets, and the identification (all ones, or all zeros
// where MISO is held low); then it ends.
std::string GpioNoAnswer(const std::string& lines, const std::string& clock, bool zeros = false) {
  return "No chip answers: the signature reads all " + std::string(zeros ? "zeros" : "ones") +
         ". Check the wiring (" + lines +
         " of gpiochip0: the chip's line offsets, BCM numbers on a Raspberry Pi, not header "
         "pins), the target's power, " +
         clock +
         " and the reset polarity (-ar).\n"
         "Device connected, but not recognised, ID: 0x" +
         (zeros ? "000000" : "FFFFFF") + " \nCan't continue\n" + released;
}
const std::string gpio_lines = "SCK line 11, MOSI line 10, MISO line 9, RST line 25";
const std::string gpio_crystal =
    "the crystal (-o, or -o0 with a fifth line to have kestrel drive XTAL)";
// The same on a hardware SPI, whose RST is a GPIO line.
std::string SpidevNoAnswer(const std::string& rst) {
  return "No chip answers: the signature reads all ones. Check the wiring (SCK, MOSI and MISO "
         "of /dev/spidev0.0, RST line " +
         rst +
         " of gpiochip0: the chip's line offset, the "
         "BCM number on a Raspberry Pi, not a header pin), the target's power, the crystal (-o) "
         "and the reset polarity (-ar).\n"
         "Device connected, but not recognised, ID: 0xFFFFFF \nCan't continue\n" +
         released;
}

// A board with inverters on MOSI, MISO and RST: a pin-map file with "~" on
// those lines programs it; the same map without them reaches no chip, and the
// hint names the lines as the map gives them.
TEST_F(GpioShim, APinMapFileInvertsLines) {
  const std::vector<std::string> env = {"KESTREL_GPIO_WIRING=SCK=11,MOSI=~10,MISO=~9,RST=~25"};
  WriteFile(dir.file("inverted.txt"),
            "; a 74HC14 between the header and the chip\n"
            "NAME=Inverting buffer\nSCK=11\nMOSI=~10\nMISO=~9\nRESET=~25\n");
  WriteFile(dir.file("straight.txt"), "SCK=11\nMOSI=10\nMISO=9\nRESET=~25\n");
  Board();
  const Bytes image = Image(300);
  const RunResult run =
      Run({"--gpio=gpiochip0", "-am=inverted.txt", "-o12000", "-evw", HexFile(image)}, env);
  EXPECT_EQ(AfterCommand(run.out), "Adapter 'INVERTING BUFFER'\n" + erase_write_verify_300)
      << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, released_lines) << "RST inactive at the chip when the lines are handed back";
  EXPECT_EQ(ChipFlash(), Memory(image));

  const RunResult straight = Run({"--gpio=gpiochip0", "-am=straight.txt", "-o12000"}, env);
  EXPECT_EQ(AfterCommand(straight.out),
            "Adapter '(null)'\n" +
                GpioNoAnswer("SCK line 11, MOSI line 10, MISO line 9, RST line 25 (inverted)",
                             gpio_crystal, true));
  EXPECT_EQ(straight.status, 30);
}

// With -ar RST is active low: the line is low while programming and high
// once released. The chip, wired straight, never sees RST high: no answer.
TEST_F(GpioShim, InvertedResetDrivesTheLineTheOtherWay) {
  for (const std::string transport : {gpio, spidev}) {
    Board();
    const RunResult run = Run({transport, "-o12000", "-ar"});
    EXPECT_EQ(AfterCommand(run.out),
              transport == gpio ? GpioNoAnswer(gpio_lines, gpio_crystal) : SpidevNoAnswer("25"))
        << transport;
    EXPECT_EQ(run.status, 30) << transport;
    EXPECT_EQ(run.err, transport == gpio ? "gpio shim: lines 11,10,9,25 released with RST high\n"
                                         : "gpio shim: lines 25 released with RST high\n")
        << transport;
  }
}

// Where no chip answers, the run ends after the identification, also with
// -!: no lock state, no erase; the hint names the lines the run used.
TEST_F(GpioShim, NoAnswerEndsTheRunAndNamesTheLinesInUse) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    unsigned crystal_khz;
    std::string out;
  };
  const Case cases[] = {
      {"GPIO, the wrong RST line",
       {"--gpio=gpiochip0:11,10,9,24", "-o12000"},
       12000,
       GpioNoAnswer("SCK line 11, MOSI line 10, MISO line 9, RST line 24", gpio_crystal)},
      {"GPIO, MOSI and MISO swapped",
       {"--gpio=gpiochip0:11,9,10,25", "-o12000"},
       12000,
       GpioNoAnswer("SCK line 11, MOSI line 9, MISO line 10, RST line 25", gpio_crystal, true)},
      {"GPIO, a fifth line not wired to XTAL",
       {"--gpio=gpiochip0:11,10,9,25,4", "-o0"},
       0,
       GpioNoAnswer(gpio_lines + ", XTAL line 4",
                    "the clock (-o0 drives XTAL; a board with its own crystal needs -o)")},
      {"GPIO, no crystal",
       {"--gpio=gpiochip0:11,10,9,25,4", "-o12000"},
       0,
       GpioNoAnswer(gpio_lines, "the crystal (-o, or -o0 to have kestrel drive XTAL on line 4)")},
      {"spidev, the wrong RST line",
       {"--spidev=/dev/spidev0.0:gpiochip0:24", "-o12000"},
       12000,
       SpidevNoAnswer("24")},
  };
  for (const Case& c : cases) {
    Board("lock = 1\n", c.crystal_khz);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-e", "-!"});
    const RunResult run = Run(args);
    EXPECT_EQ(AfterCommand(run.out), c.out) << c.name << "\n" << run.err;
    EXPECT_EQ(run.status, 30) << c.name;
    EXPECT_EQ(StateValue(ReadFile(State()), "lock"), "1") << c.name << ": the chip was erased";
  }
}

// A crystal slower than -o tells makes the chip miss SCK phases: no chip
// answers, as on real hardware. The crystal is far slower than -o, so that
// even GPIO writes slowed by a sanitizer make phases too short for it.
TEST_F(GpioShim, AnOscillatorAboveTheCrystalFails) {
  for (const std::string transport : {gpio, spidev}) {
    Board("", 800);
    const RunResult run = Run({transport, "-o24000"}, {"KESTREL_GPIO_NS=100"});
    EXPECT_EQ(AfterCommand(run.out).rfind("No chip answers: the signature reads all ones.", 0), 0u)
        << transport << "\n"
        << run.out;
    EXPECT_EQ(run.status, 30) << transport;
    EXPECT_EQ(run.err, Release(transport)) << transport;
  }
}

// The examples' program on a chip whose byte 0x10 does not take.
TEST_F(GpioShim, TheExampleOnACellThatDoesNotTakeItsByte) {
  for (const std::string transport : {gpio, spidev}) {
    for (const char* mode : {"-ew", "-ewp", "--page-write"}) {
      Board("fault = bad-cell 0010\n");
      std::vector<std::string> args = {transport, "-o12000", mode,
                                       SourcePath("examples/blink/blink.hex")};
      if (mode[1] == '-') args.insert(args.begin() + 2, "-ew");
      const RunResult run = Run(args);
      EXPECT_TRUE(
          EndsWith(AfterCommand(run.out),
                   "Poll: can't write byte to CODE memory at 0x10\n" + std::string(released)))
          << transport << " " << mode << "\n"
          << run.out;
      EXPECT_EQ(run.status, 10) << transport << " " << mode;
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
  const std::string lpt_switches =
      "--gpio can't be used with the switches of the LPT port (-a other than -ar and -am, -p, "
      "--port, --sim)\n";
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
      {"three lines",
       {"--gpio=gpiochip0:11,10,9", "-o12000"},
       {},
       "--gpio=gpiochip0:11,10,9: give four or five line offsets: SCK,MOSI,MISO,RST[,XTAL]\n"},
      {"-o0 without XTAL",
       {gpio, "-o0"},
       {},
       "-o0 generates the chip's clock on XTAL: give a fifth line in "
       "--gpio=CHIP:SCK,MOSI,MISO,RST,XTAL\n"},
      {"-o0 on spidev",
       {spidev, "-o0"},
       {},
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
      // The LPT port's switches, refused before anything opens.
      {"with --sim", {gpio, "--sim"}, {}, lpt_switches},
      {"with a cable", {gpio, "-ab"}, {}, lpt_switches},
      {"with a cable after -ar", {gpio, "-ar", "-ab"}, {}, lpt_switches},
      {"with -p", {gpio, "-p1"}, {}, lpt_switches},
      {"with --port", {gpio, "--port=/dev/parport0"}, {}, lpt_switches},
      {"spidev with -ap",
       {spidev, "-ap"},
       {},
       "--spidev can't be used with the switches of the LPT port (-a other than -ar, -p, "
       "--port, --sim)\n"},
      {"both",
       {gpio, spidev},
       {},
       "Only one of --gpio, --spidev, --ftdi, --usbasp and --arduino can be given\n"},
      // The lines from a pin-map file: --gpio=CHIP and -am=FILE, one without the other
      // refused, and the file's faults.
      {"a chip without lines or map",
       {"--gpio=gpiochip0", "-o12000"},
       {},
       "--gpio=gpiochip0: give the chip and the lines: CHIP:SCK,MOSI,MISO,RST[,XTAL]\n"},
      {"lines and a map",
       {gpio, "-am=map.txt", "-o12000"},
       {},
       "-am=FILE gives the GPIO lines: name only the chip with it (--gpio=CHIP)\n"},
      {"a map line that is no offset",
       {"--gpio=gpiochip0", "-am=bad.txt", "-o12000"},
       {},
       "adapter: invalid GPIO line name 'D5'\n"},
      {"a map line used twice",
       {"--gpio=gpiochip0", "-am=twice.txt", "-o12000"},
       {},
       "adapter: GPIO line 10 already used\n"},
      {"a missing map",
       {"--gpio=gpiochip0", "-am=none.txt", "-o12000"},
       {},
       "Can't open file 'none.txt'\n"},
      {"-o0 on a map without XTAL",
       {"--gpio=gpiochip0", "-am=map.txt", "-o0"},
       {},
       "Adapter 'BOARD'\nadapter: -o0 needs an XTAL line in the pin-map file\n"},
      {"a map line beyond the chip",
       {"--gpio=gpiochip1", "-am=map.txt", "-o12000"},
       {},
       "Adapter 'BOARD'\nGPIO chip /dev/gpiochip1 has lines 0 to 7: there is no line 11\n"},
  };
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  WriteFile(dir.file("map.txt"), "NAME=board\nSCK=11\nMOSI=10\nMISO=9\nRESET=25\n");
  WriteFile(dir.file("bad.txt"), "SCK=11\nMOSI=d5\nMISO=9\nRESET=25\n");
  WriteFile(dir.file("twice.txt"), "SCK=11\nMOSI=10\nMISO=9\nRESET=25\nXTAL=10\n");
  for (const Case& c : cases) {
    Board();
    const RunResult run = Run(c.args, c.env);
    EXPECT_EQ(AfterCommand(run.out), c.out) << c.name << "\n" << run.err;
    EXPECT_EQ(run.status, 70) << c.name;
  }
}

// The kernel's spidev reads back the speed that was written, whatever the
// controller makes of it (here 748502 Hz of the 750000 asked at -o12000):
// the run says nothing of a speed, and its transfers at the controller's
// slower speed work.
TEST_F(GpioShim, SpidevReadsBackTheSpeedWritten) {
  Board();
  const RunResult run = Run({spidev, "-o12000", "--debug=1"});
  EXPECT_EQ(AfterCommand(run.out),
            "\t% Reset\n"
            "\t% GetID reply  0xFFFFFF1E\n"
            "\t% GetID reply  0xFFFFFF52\n"
            "\t% GetID reply  0xFFFFFF06\n"
            "\t% Read ID: 0x1E5206\n" +
                Connected() + released);
  EXPECT_EQ(run.status, 0);
}

// The shim serves only what it is told to, and never a real device: without
// a state file nothing opens, and an unserved node is missing.
TEST_F(GpioShim, RefusesWhatItDoesNotServe) {
  RunOptions options;
  options.dir = dir.path();
  options.env = {std::string("LD_PRELOAD=") + shim_path, "ASAN_OPTIONS=verify_asan_link_order=0"};
  const RunResult run = RunKestrel({"+89S52", gpio, "-o12000"}, options);
  EXPECT_EQ(AfterCommand(run.out), "Can't open GPIO chip /dev/gpiochip0: Input/output error\n");
  EXPECT_EQ(run.err, "gpio shim: : no state file named (KESTREL_GPIO_SIM)\n");
  EXPECT_EQ(run.status, 70);
  Board();
  options.env.push_back("KESTREL_GPIO_SIM=" + State());
  const RunResult other = RunKestrel({"+89S52", "--gpio=/dev/gpiochip3:1,2,3,4"}, options);
  EXPECT_EQ(AfterCommand(other.out),
            "Can't open GPIO chip /dev/gpiochip3: No such file or directory\n"
            "The GPIO chips here: gpiochip0.\n");
  EXPECT_EQ(other.status, 70);
}

// The requests of the kernel's interfaces that kestrel makes no use of but
// other programs do (libgpiod 1.x, avrdude's linuxgpio and linuxspi): the
// first version of the GPIO interface, a new configuration of requested
// lines, active-low lines, and spidev's setup. Each is made of the shim's own
// functions, loaded into a child of the test, which tells what it got; the
// release trace tells the level RST was left at.
TEST_F(GpioShim, ServesTheRequestsOfOtherPrograms) {
  Board();
  ChildOptions options;
  options.env = {"KESTREL_GPIO_SIM=" + State(), "KESTREL_GPIO_TRACE=1"};
  const ChildResult run = RunChild(
      [] {
        void* shim = dlopen(shim_path, RTLD_NOW | RTLD_LOCAL);
        if (!shim) _exit(99);
        const auto open_ = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(shim, "open"));
        const auto ioctl_ =
            reinterpret_cast<int (*)(int, unsigned long, ...)>(dlsym(shim, "ioctl"));
        const auto close_ = reinterpret_cast<int (*)(int)>(dlsym(shim, "close"));
        const auto stat_ =
            reinterpret_cast<int (*)(const char*, struct stat*)>(dlsym(shim, "stat"));
        const auto fstat_ = reinterpret_cast<int (*)(int, struct stat*)>(dlsym(shim, "fstat"));
        const auto read_ =
            reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_DEFAULT, "read"));
        const auto say = [](const char* what, int result) {
          printf("%s: %s\n", what, result == 0 ? "ok" : strerror(errno));
        };
        // The nodes are character devices, with their numbers in sysfs, as
        // libgpiod checks before it takes a chip.
        struct stat node = {};
        say("stat of gpiochip0", stat_("/dev/gpiochip0", &node));
        printf("character device %d, %u:%u\n", S_ISCHR(node.st_mode), major(node.st_rdev),
               minor(node.st_rdev));
        say("stat of gpiochip7", stat_("/dev/gpiochip7", &node));
        char numbers[16] = "";
        const int sysfs = open_("/sys/bus/gpio/devices/gpiochip0/dev", O_RDONLY);
        say("the device attribute", read_(sysfs, numbers, sizeof numbers - 1) > 0 ? 0 : -1);
        close_(sysfs);
        printf("holds %s", numbers);
        const int chip = open_("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
        say("fstat of the chip", fstat_(chip, &node));
        printf("character device %d, %u:%u\n", S_ISCHR(node.st_mode), major(node.st_rdev),
               minor(node.st_rdev));
        gpioline_info info = {};
        info.line_offset = 25;
        say("v1 line info", ioctl_(chip, GPIO_GET_LINEINFO_IOCTL, &info));
        printf("line 25 flags %u\n", info.flags);
        // RST active low, asserted: its level is low.
        gpiohandle_request request = {};
        request.lineoffsets[0] = 25;
        request.lineoffsets[1] = 9;
        request.lines = 1;
        request.flags = GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW;
        request.default_values[0] = 1;
        say("v1 request of RST", ioctl_(chip, GPIO_GET_LINEHANDLE_IOCTL, &request));
        say("v1 line info", ioctl_(chip, GPIO_GET_LINEINFO_IOCTL, &info));
        printf("line 25 flags %u\n", info.flags);
        gpiohandle_data data = {};
        say("v1 get", ioctl_(request.fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data));
        printf("RST reads %u\n", data.values[0]);
        close_(request.fd);
        // MISO as an input: the chip out of programming mode drives it high.
        request.lineoffsets[0] = 9;
        request.flags = GPIOHANDLE_REQUEST_INPUT;
        say("v1 request of MISO", ioctl_(chip, GPIO_GET_LINEHANDLE_IOCTL, &request));
        say("v1 get", ioctl_(request.fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data));
        printf("MISO reads %u\n", data.values[0]);
        close_(request.fd);
        // RST high, then made active low by a new configuration: value 0 is high.
        gpio_v2_line_request v2 = {};
        v2.offsets[0] = 25;
        v2.num_lines = 1;
        v2.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        say("v2 request of RST", ioctl_(chip, GPIO_V2_GET_LINE_IOCTL, &v2));
        gpio_v2_line_config config = {};
        config.flags = GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW;
        say("v2 new configuration", ioctl_(v2.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config));
        close_(v2.fd);
        close_(chip);
        const int spi = open_("/dev/spidev0.0", O_RDWR | O_CLOEXEC);
        uint8_t mode = SPI_MODE_3 | SPI_NO_CS, bits = 16, lsb = 1;
        uint32_t mode32 = SPI_3WIRE, speed = 750000;
        say("mode 3 without chip select", ioctl_(spi, SPI_IOC_WR_MODE, &mode));
        say("16 bits", ioctl_(spi, SPI_IOC_WR_BITS_PER_WORD, &bits));
        say("LSB first", ioctl_(spi, SPI_IOC_WR_LSB_FIRST, &lsb));
        say("32-bit mode 3-wire", ioctl_(spi, SPI_IOC_WR_MODE32, &mode32));
        mode32 = 1u << 20;
        say("32-bit mode beyond those of a device", ioctl_(spi, SPI_IOC_WR_MODE32, &mode32));
        mode32 = SPI_MODE_0;
        say("32-bit mode 0", ioctl_(spi, SPI_IOC_WR_MODE32, &mode32));
        mode32 = 0xFFFF;
        say("32-bit mode read", ioctl_(spi, SPI_IOC_RD_MODE32, &mode32));
        printf("mode %u\n", mode32);
        say("speed", ioctl_(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed));
        speed = 0;
        say("speed read", ioctl_(spi, SPI_IOC_RD_MAX_SPEED_HZ, &speed));
        printf("speed %u\n", speed);
        close_(spi);
      },
      options);
  EXPECT_EQ(run.out,
            "stat of gpiochip0: ok\n"
            "character device 1, 254:0\n"
            "stat of gpiochip7: No such file or directory\n"
            "the device attribute: ok\n"
            "holds 254:0\n"
            "fstat of the chip: ok\n"
            "character device 1, 254:0\n"
            "v1 line info: ok\n"
            "line 25 flags 0\n"
            "v1 request of RST: ok\n"
            "v1 line info: ok\n"
            "line 25 flags 7\n"
            "v1 get: ok\n"
            "RST reads 1\n"
            "v1 request of MISO: ok\n"
            "v1 get: ok\n"
            "MISO reads 1\n"
            "v2 request of RST: ok\n"
            "v2 new configuration: ok\n"
            "mode 3 without chip select: ok\n"
            "16 bits: Invalid argument\n"
            "LSB first: Invalid argument\n"
            "32-bit mode 3-wire: Invalid argument\n"
            "32-bit mode beyond those of a device: Invalid argument\n"
            "32-bit mode 0: ok\n"
            "32-bit mode read: ok\n"
            "mode 0\n"
            "speed: ok\n"
            "speed read: ok\n"
            "speed 750000\n");
  EXPECT_EQ(run.err,
            "gpio shim: lines 25 released with RST low\n"
            "gpio shim: lines 9 released with RST low\n"
            "gpio shim: lines 25 released with RST high\n");
  EXPECT_EQ(run.status, 0);
}

// The 89S8253 speaks SPI mode 1: the GPIO lines hold MOSI after SCK falls,
// spidev is set to mode 1, and both memories are written and verified. A run
// that asks for an 89S52 over spidev finds the 89S8253 in its mode; spidev
// refuses a chip whose mode no data sheet gives.
TEST_F(GpioShim, TheS8253InSpiMode1OnEachTransport) {
  const Bytes code = Image(600, 21), data = Image(100, 22);
  for (const char* transport : {gpio, spidev}) {
    WriteFile(State(), "chip = 89S8253\ncrystal_khz = 12000\n");
    WriteFile(dir.file("eeprom.hex"), Hex(data));
    const RunResult run =
        Run({"+89S8253", transport, "-o12000", "-evw", HexFile(code), "-d", "eeprom.hex"});
    EXPECT_TRUE(InOrder(run.out, {Connected("89S8253"), "Verifying CODE memory\n", " passed\n",
                                  "Verifying DATA memory\n", " passed\n"}))
        << transport << "\n"
        << run.out << run.err;
    EXPECT_EQ(run.status, 0) << transport;
    EXPECT_EQ(Flash(ReadFile(State()), 12288), Memory(code, 12288)) << transport;
    EXPECT_EQ(Rows(ReadFile(State()), "eeprom:", 2048), Memory(data, 2048)) << transport;
  }
  const RunResult other = Run({spidev, "-o12000"});
  EXPECT_TRUE(InOrder(
      other.out, {Connected("89S8253"), "Requested <89S52>, detected <89S8253>\nCan't continue\n"}))
      << other.out;
  EXPECT_EQ(other.status, 30);
  const RunResult unsure = Run({"+89S2051", spidev, "-o12000"});
  EXPECT_TRUE(EndsWith(AfterCommand(unsure.out),
                       "No data sheet establishes the SPI mode of the 89S2051, and this "
                       "transport's serial clock serves one mode only. Use the LPT port, --ftdi or "
                       "--gpio, whose clock suits both modes\n"))
      << unsure.out;
  EXPECT_EQ(unsure.status, 70);
}

}  // namespace
