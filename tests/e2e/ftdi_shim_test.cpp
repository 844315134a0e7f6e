// kestrel on an FTDI chip, end to end: --ftdi with the stand-in libftdi1
// preloaded, serving simulated FTDI chips with a simulated target kept in a
// state file. The tests check what a user sees, the exit code and what the
// chip holds afterwards. Each test first makes sure that the build has the
// stand-in and that no real FTDI chip is plugged in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"
#include "tests/support/no_ftdi.h"

using namespace chip;

namespace {

const char shim_path[] = KESTREL_BINARY_DIR "/kestrel_ftdi_shim.so";

// A board wired as the pin-map file below says, not as the default wiring.
const char my_wiring[] = "KESTREL_FTDI_WIRING=SCK=5,MOSI=6,MISO=7,RST=4,XTAL=3";
const char my_map[] = "NAME=My breakout\nSCK=D5\nMOSI=D6\nMISO=D7\nRESET=D4\nXTAL=D3\n";

const char two_chips[] = "KESTREL_FTDI_DEVICES=0403:6001:A1,0403:6014:B2";

// What an erase, write and verify prints, with a dot per 512 bytes.
std::string EraseWriteVerify(const std::string& dots = "") {
  return Connected() + "Device erased\n" + Connected() + "Programming CODE memory\n" + dots +
         " done\nVerifying CODE memory\n" + dots + " done\n passed\n" + released;
}

class FtdiRun : public StandInTest {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_TARGET("the stand-in libftdi1 is preloaded");
    if (access(shim_path, R_OK) != 0) GTEST_SKIP() << "This build has no FTDI support";
    SkipUnlessNoFtdi();
  }

  // Runs kestrel on an 89S52 under the stand-in, in the test's folder, with
  // the chip of the state file on one FT232R and env after it.
  RunResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) const {
    RunOptions options;
    options.dir = dir.path();
    options.env = {std::string("LD_PRELOAD=") + shim_path, "KESTREL_FTDI_SIM=" + State(),
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    args.insert(args.begin(), "+89S52");
    return RunKestrel(args, options);
  }
};

// Erase, write and verify; a second run verifies on the same state file and
// a third reads the chip back into a HEX file.
TEST_F(FtdiRun, ProgramsVerifiesAndReadsBack) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    unsigned crystal_khz;
    std::vector<std::string> env;
    std::string adapter;  // the line that a pin-map file gives
  };
  const Case cases[] = {
      {"FT232H", {"--ftdi", "-o12000"}, 12000, {"KESTREL_FTDI_DEVICES=0403:6014:H1"}, ""},
      {"FT232R at 800 kHz", {"--ftdi", "-o800"}, 800, {}, ""},
      {"XTAL generated", {"--ftdi", "-o0"}, 0, {}, ""},
      {"pin-map file",
       {"--ftdi", "-o12000", "-am=map.txt"},
       12000,
       {my_wiring},
       "Adapter 'MY BREAKOUT'\n"},
      {"pin-map file, XTAL generated",
       {"--ftdi", "-o0", "-am=map.txt"},
       0,
       {my_wiring},
       "Adapter 'MY BREAKOUT'\n"},
  };
  WriteFile(dir.file("map.txt"), my_map);
  const Bytes image = Image(700);
  for (const Case& c : cases) {
    Board("", c.crystal_khz);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-evw", HexFile(image)});
    const RunResult run = Run(args, c.env);
    EXPECT_EQ(AfterCommand(run.out), c.adapter + EraseWriteVerify(".")) << c.name << "\n"
                                                                        << run.err;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(ChipFlash(), Memory(image)) << c.name;
    args = c.args;
    args.insert(args.end(), {"-v", "prog.hex"});
    const RunResult again = Run(args, c.env);
    EXPECT_EQ(AfterCommand(again.out),
              c.adapter + Connected() + "Verifying CODE memory\n. done\n passed\n" + released)
        << c.name;
    EXPECT_EQ(again.status, 0) << c.name;
    args = c.args;
    args.insert(args.end(), {"-r", "back.hex"});
    const RunResult back = Run(args, c.env);
    EXPECT_EQ(AfterCommand(back.out),
              c.adapter + Connected() + "Reading CODE memory\n................ done\n" + released)
        << c.name;
    EXPECT_EQ(back.status, 0) << c.name;
    EXPECT_EQ(ReadFile(dir.file("back.hex")), Hex(Memory(image))) << c.name;
  }
}

// The hint of a board where no chip answers names the lines of this run:
// the default wiring, or a pin-map file's.
std::string NoAnswer(const std::string& wiring, const std::string& clock) {
  return "No chip answers: the signature reads all ones. Check the wiring (" + wiring +
         "), the target's power, " + clock +
         " and the reset polarity (-ar).\n"
         "Device connected, but not recognised, ID: 0xFFFFFF \n";
}

// Where no chip answers, the run ends after the identification, also with
// -!: no lock state, no erase. The pin map decides where the signals go: the
// same board on the default wiring finds no chip.
TEST_F(FtdiRun, NoAnswerEndsTheRunAndNamesTheLinesInUse) {
  const std::string default_lines = "SCK D0/TXD, MISO D1/RXD, MOSI D2/RTS, RST D4/DTR";
  const std::string crystal = "the crystal (-o, or -o0 to have kestrel drive XTAL on D3/CTS)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    unsigned crystal_khz;
    std::string out;
  };
  const Case cases[] = {
      {"a board wired otherwise",
       {"-o12000"},
       {my_wiring},
       12000,
       NoAnswer(default_lines, crystal)},
      {"MOSI and MISO swapped in the pin map",
       {"-o12000", "-am=swapped.txt"},
       {},
       12000,
       "Adapter 'SWAPPED'\n" +
           NoAnswer("SCK D0/TXD, MISO D2/RTS, MOSI D1/RXD, RST D4/DTR", crystal)},
      {"reset polarity", {"-o12000", "-ar"}, {}, 12000, NoAnswer(default_lines, crystal)},
      {"a crystal slower than -o", {"-o12000"}, {}, 100, NoAnswer(default_lines, crystal)},
      {"XTAL not wired",
       {"-o0"},
       {"KESTREL_FTDI_WIRING=SCK=0,MISO=1,MOSI=2,RST=4"},
       0,
       NoAnswer(default_lines + ", XTAL D3/CTS",
                "the clock (-o0 drives XTAL; a board with its own crystal needs -o)")},
  };
  WriteFile(dir.file("swapped.txt"), "NAME=Swapped\nSCK=D0\nMOSI=D1\nMISO=D2\nRESET=D4\nXTAL=D3\n");
  for (const Case& c : cases) {
    Board("lock = 1\n", c.crystal_khz);
    std::vector<std::string> args = {"--ftdi", "-e", "-!"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Run(args, c.env);
    EXPECT_EQ(AfterCommand(run.out), c.out + "Can't continue\n" + released) << c.name;
    EXPECT_EQ(run.status, 30) << c.name;
    EXPECT_EQ(StateValue(ReadFile(State()), "lock"), "1") << c.name << ": the chip was erased";
  }
}

// An FTDI chip that stops answering at the very last transfer, the one that
// hands the lines back with RST inactive: the lines were not released, so
// the run says what failed, claims no release and ends with 70.
TEST_F(FtdiRun, AChipLostAtTheReleaseFailsTheRun) {
  Board();
  const auto failing_at = [this](long n) {
    return Run({"--ftdi", "-o12000"}, {"KESTREL_FTDI_FAIL=transfer:" + std::to_string(n)});
  };
  // The smallest n at which the stand-in fails no transfer is one past the
  // run's last: fails at 1, none at 200.
  long failing = 1, passing = 200;
  ASSERT_NE(failing_at(failing).status, 0);
  ASSERT_EQ(failing_at(passing).status, 0);
  while (passing - failing > 1) {
    const long n = (failing + passing) / 2;
    (failing_at(n).status == 0 ? passing : failing) = n;
  }
  const RunResult run = failing_at(failing);
  EXPECT_EQ(AfterCommand(run.out),
            Connected() +
                "FTDI chip i:0x0403:0x6001:0 serial KS000001: releasing the lines failed: usb bulk "
                "write failed\n");
  EXPECT_EQ(run.status, 70);
}

// The serial number goes into the chip and the next one into the file.
TEST_F(FtdiRun, WritesTheSerialNumber) {
  Board();
  WriteFile(dir.file("prog.hex"),
            HexRecords(Image(64)) + HexRecords(Bytes(8, 0), 0x1FF8) + ":00000001FF\n");
  WriteFile(dir.file("sn.txt"), "1000\n");
  const RunResult run = Run({"--ftdi", "-o12000", "-evw", "-c*SERNO4=1FF8,sn.txt", "prog.hex"});
  EXPECT_EQ(AfterCommand(run.out), Connected() + "Chip serial number is 1000\n" +
                                       EraseWriteVerify().substr(Connected().size()))
      << run.err;
  EXPECT_EQ(run.status, 0);
  const Bytes flash = ChipFlash();
  EXPECT_EQ(Bytes(flash.begin() + 0x1FF8, flash.end()), (Bytes{0xE8, 0x03, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 64), Image(64));
  EXPECT_EQ(ReadFile(dir.file("sn.txt")), "1001\n");
}

// The examples' program on a chip whose byte 0x10 does not take.
TEST_F(FtdiRun, TheExampleOnACellThatDoesNotTakeItsByte) {
  for (const char* mode : {"-ew", "-ewp", "--page-write"}) {
    Board("fault = bad-cell 0010\n");
    std::vector<std::string> args = {"--ftdi", "-o12000", mode,
                                     SourcePath("examples/blink/blink.hex")};
    if (mode[1] == '-') args.insert(args.begin() + 2, "-ew");
    const RunResult run = Run(args);
    EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                         "Poll: can't write byte to CODE memory at 0x10\n" + std::string(released)))
        << mode << "\n"
        << run.out;
    EXPECT_EQ(run.status, 10) << mode;
  }
}

// Which chip a run takes among those on the bus, and the refusals when none
// or several fit.
TEST_F(FtdiRun, ChoosesTheChipOnTheBus) {
  const std::string list =
      "2 FTDI chips found; name one with --ftdi=SERIAL or --ftdi=i:VID:PID:INDEX:\n"
      "  i:0x0403:0x6001:0  serial A1  FT232R USB UART\n"
      "  i:0x0403:0x6014:0  serial B2  Dual RS232-HS\n";
  struct Case {
    const char* option;
    std::vector<std::string> env;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"--ftdi", {two_chips}, list, 70},
      {"--ftdi=B2", {two_chips}, Connected() + released, 0},
      {"--ftdi=B2@B", {two_chips}, Connected() + released, 0},
      // The IDs as C writes numbers, as libftdi reads them: 0x hex, else
      // decimal, and octal after a leading 0.
      {"--ftdi=s:0x0403:0x6001:A1", {two_chips}, Connected() + released, 0},
      {"--ftdi=i:0x403:0x6014", {two_chips}, Connected() + released, 0},
      {"--ftdi=i:1027:24577:0", {two_chips}, Connected() + released, 0},
      {"--ftdi=i:02003:0x6001", {two_chips}, Connected() + released, 0},
      {"--ftdi=i:0403:6001",
       {two_chips},
       "No FTDI chip found as i:0403:6001\n"
       "A number with a leading 0 is octal there: write 0x403 for the ID 403 in hex.\n",
       70},
      {"--ftdi=s:0x0403:06001:A1",
       {two_chips},
       "No FTDI chip found as s:0x0403:06001:A1\n"
       "A number with a leading 0 is octal there: write 0x6001 for the ID 6001 in hex.\n",
       70},
      {"--ftdi=d:1/2", {two_chips}, Connected() + released, 0},
      {"--ftdi=C3", {two_chips}, "No FTDI chip with serial number C3 found\n", 70},
      {"--ftdi=i:0x0403:0x6001:1", {two_chips}, "No FTDI chip found as i:0x0403:0x6001:1\n", 70},
      {"--ftdi=d:1/9", {two_chips}, "No FTDI chip found as d:1/9\n", 70},
      {"--ftdi",
       {"KESTREL_FTDI_DEVICES="},
       "No FTDI chip found (looked for 0403:6001, 0403:6010, 0403:6011, 0403:6014 and "
       "0403:6015): is it plugged in?\n",
       70},
      // A chip of another vendor ID is none of those looked for.
      {"--ftdi",
       {"KESTREL_FTDI_DEVICES=1234:6001:X1"},
       "No FTDI chip found (looked for 0403:6001, 0403:6010, 0403:6011, 0403:6014 and "
       "0403:6015): is it plugged in?\n",
       70},
      {"--ftdi=x:1",
       {two_chips},
       "--ftdi=x:1: write d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX, s:VID:PID:SERIAL or a serial "
       "number\n",
       70},
      {"--ftdi=i:zz",
       {two_chips},
       "--ftdi=i:zz: write d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX, s:VID:PID:SERIAL or a serial "
       "number\n",
       70},
      {"--ftdi=s:0403:6001:",
       {two_chips},
       "--ftdi=s:0403:6001:: write d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX, s:VID:PID:SERIAL or "
       "a serial number\n",
       70},
      {"--ftdi=B2@E", {two_chips}, "--ftdi=B2@E: the channel after '@' is A, B, C or D\n", 70},
  };
  for (const Case& c : cases) {
    Board();
    const RunResult run = Run({c.option, "-o12000"}, c.env);
    EXPECT_EQ(AfterCommand(run.out), c.out) << c.option << "\n" << run.err;
    EXPECT_EQ(run.status, c.status) << c.option;
  }
}

// A chip whose serial number holds terminal control sequences reaches the
// terminal only as \xHH, in the list of chips and in the chip's name.
TEST_F(FtdiRun, AChipsSerialNumberIsShownSafely) {
  const std::string chips = "KESTREL_FTDI_DEVICES=0403:6001:A\x1b[2J\x1b]0;x\x07,0403:6014:B2";
  Board();
  const RunResult list = Run({"--ftdi", "-o12000"}, {chips});
  EXPECT_EQ(AfterCommand(list.out),
            "2 FTDI chips found; name one with --ftdi=SERIAL or --ftdi=i:VID:PID:INDEX:\n"
            "  i:0x0403:0x6001:0  serial A\\x1B[2J\\x1B]0;x\\x07  FT232R USB UART\n"
            "  i:0x0403:0x6014:0  serial B2  Dual RS232-HS\n");
  EXPECT_EQ(list.status, 70);
  const RunResult held = Run({"--ftdi", "-o12000"}, {"KESTREL_FTDI_DEVICES=0403:6001:A\x1b[2J",
                                                     "KESTREL_FTDI_FAIL=claim"});
  EXPECT_EQ(
      AfterCommand(held.out).rfind("Can't open FTDI chip i:0x0403:0x6001:0 serial A\\x1B[2J: ", 0),
      0u)
      << held.out;
  EXPECT_EQ(held.status, 70);
}

TEST_F(FtdiRun, ErrorsSayWhatToDo) {
  const std::string lpt_switches =
      "--ftdi can't be used with the switches of the LPT port (-a other than -ar and -am, -p, "
      "--port, --sim)\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  const Case cases[] = {
      {"permission denied",
       {"--ftdi", "-o12000"},
       {"KESTREL_FTDI_FAIL=access"},
       "Can't open FTDI chip i:0x0403:0x6001:0: libusb_open() failed\n"
       "Permission denied? Install the udev rule that the README gives "
       "(/etc/udev/rules.d/60-kestrel-ftdi.rules), then plug the chip in again, or run as "
       "root.\n"},
      {"held by the serial driver",
       {"--ftdi", "-o12000"},
       {"KESTREL_FTDI_FAIL=claim"},
       "Can't open FTDI chip i:0x0403:0x6001:0 serial KS000001: unable to claim usb device. "
       "Make sure the default FTDI driver is not in use\n"
       "The kernel's serial driver (ftdi_sio) holds the chip and could not be detached: close "
       "the program that uses its serial port, or unload the driver (rmmod ftdi_sio).\n"},
      {"a bad line in the pin map",
       {"--ftdi", "-o12000", "-am=bad.txt"},
       {},
       "adapter: invalid FTDI line name 'D9'\n"},
      {"no pin-map file",
       {"--ftdi", "-o12000", "-am=none.txt"},
       {},
       "Can't open file 'none.txt'\n"},
      {"-o0 on a map without XTAL",
       {"--ftdi", "-o0", "-am=noxtal.txt"},
       {},
       "Adapter '(null)'\nadapter: -o0 needs an XTAL line in the pin-map file\n"},
      // The LPT port's switches, refused before anything opens.
      {"with --sim", {"--ftdi", "--sim"}, {}, lpt_switches},
      {"with -p", {"--ftdi", "-p1"}, {}, lpt_switches},
      {"with a cable", {"--ftdi", "-ab"}, {}, lpt_switches},
      {"with a cable after -ar", {"--ftdi", "-ar", "-ab"}, {}, lpt_switches},
      {"with -ap", {"--ftdi", "-ap"}, {}, lpt_switches},
      {"with --port", {"--ftdi", "--port=/dev/parport0"}, {}, lpt_switches},
      {"with --gpio",
       {"--ftdi", "--gpio=gpiochip0:11,10,9,25"},
       {},
       "Only one of --gpio, --spidev, --ftdi, --usbasp and --arduino can be given\n"},
      {"with --spidev",
       {"--spidev=/dev/spidev0.0:gpiochip0:25", "--ftdi=A1"},
       {},
       "Only one of --gpio, --spidev, --ftdi, --usbasp and --arduino can be given\n"},
  };
  WriteFile(dir.file("bad.txt"), "SCK=D5\nMOSI=D9\n");
  WriteFile(dir.file("noxtal.txt"), "SCK=D5\nMOSI=D6\nMISO=D7\nRESET=D4\n");
  for (const Case& c : cases) {
    Board();
    const RunResult run = Run(c.args, c.env);
    EXPECT_EQ(AfterCommand(run.out), c.out) << c.name << "\n" << run.err;
    EXPECT_EQ(run.status, 70) << c.name;
    EXPECT_EQ(ChipFlash(), Bytes(8192, 0xFF)) << c.name;
  }
}

// A chip unplugged while kestrel writes ends the run with exit code 70 and
// the USB error. Nothing is told as written or verified: the dots before
// the error count only bytes that the chip holds. The chip holds the bytes
// before the failure and nothing after them.
TEST_F(FtdiRun, AChipUnpluggedMidWriteEndsTheRun) {
  const Bytes image = Image(2048);
  const std::string head = Connected() + "Programming CODE memory\n";
  // The lines of a chip that is gone were not released: nothing claims so.
  const std::string tail =
      "FTDI chip i:0x0403:0x6001:0 serial KS000001: writing pin states failed: was it "
      "unplugged?\n";
  // Early in the write and late in it. How many transfers come before the
  // write differs with what the rate measure finds: an unplug that comes
  // before it is tried again a few transfers later.
  for (long first : {40, 200}) {
    std::string fail;
    RunResult run;
    for (long n = first; n < first + 400; n += 20) {
      fail = "KESTREL_FTDI_FAIL=transfer:" + std::to_string(n);
      Board();
      run = Run({"--ftdi", "-o12000", "-vw", HexFile(image)}, {fail});
      if (AfterCommand(run.out).rfind(head, 0) == 0) break;
    }
    const std::string out = AfterCommand(run.out);
    ASSERT_EQ(out.substr(0, head.size()), head) << fail;
    ASSERT_TRUE(EndsWith(out, tail)) << fail << "\n" << out;
    const std::string dots = out.substr(head.size(), out.size() - head.size() - tail.size());
    EXPECT_EQ(dots, std::string(dots.size(), '.')) << fail;
    EXPECT_EQ(run.status, 70) << fail;
    const Bytes flash = ChipFlash();
    size_t written = 0;
    while (written < image.size() && flash[written] == image[written]) ++written;
    EXPECT_LT(written, image.size()) << fail;
    EXPECT_LE(dots.size() * 512, written) << fail << ": a byte was counted before its check";
    EXPECT_EQ(Bytes(flash.begin() + written + 1, flash.end()),
              Bytes(flash.size() - written - 1, 0xFF))
        << fail << ": a byte after the failure was written";
  }
}

// The chip unplugged at each USB write of a run that writes 1 KB in pages,
// one write after another until the run has no more of them (it then ends
// with 0): a dot is shown only for bytes that the chip holds, and " done"
// only for a chip that holds them all. The writes are
// shared out among a few tests, so that they run side by side.
class FtdiPagesUnplugged : public FtdiRun, public testing::WithParamInterface<int> {};
const int kUnplugShares = 4;

TEST_P(FtdiPagesUnplugged, TheDotsNeverRunAheadOfTheChip) {
  const Bytes image = Image(1024);
  const std::string programming = Connected() + "Programming CODE memory\n";
  // The lines of a chip that is gone were not released: nothing claims so.
  const std::string tail =
      "FTDI chip i:0x0403:0x6001:0 serial KS000001: writing pin states failed: was it "
      "unplugged?\n";
  for (int n = 1 + GetParam();; n += kUnplugShares) {
    ASSERT_LT(n, 2000) << "the run never got to its end";
    const std::string fail = "KESTREL_FTDI_FAIL=transfer:" + std::to_string(n);
    Board();
    const RunResult run = Run({"--ftdi", "-o12000", "-w", HexFile(image), "--page-write"}, {fail});
    const std::string out = AfterCommand(run.out);
    // Unplugged after the write: what the release then does is told elsewhere.
    if (out.rfind(programming + ".. done\n", 0) == 0) {
      EXPECT_EQ(ChipFlash(), Memory(image)) << fail;
      if (run.status == 0) break;
      continue;
    }
    EXPECT_EQ(run.status, 70) << fail << "\n" << out;
    // Unplugged before the write began: nothing was counted.
    if (out.rfind(programming, 0) != 0) continue;
    size_t dots = 0;
    while (out[programming.size() + dots] == '.') ++dots;
    EXPECT_EQ(out.substr(programming.size() + dots), tail) << fail;
    const Bytes flash = ChipFlash();
    size_t held = 0;
    while (held < image.size() && flash[held] == image[held]) ++held;
    EXPECT_LE(512 * dots, held) << fail << ": " << dots << " dots, but the chip holds only " << held
                                << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(FtdiRun, FtdiPagesUnplugged, testing::Range(0, kUnplugShares));

// The stand-in serves only the state file that it is told of and never
// falls through to a real device.
TEST_F(FtdiRun, TheStandInServesNothingUntold) {
  RunOptions options;
  options.dir = dir.path();
  options.env = {std::string("LD_PRELOAD=") + shim_path, "ASAN_OPTIONS=verify_asan_link_order=0"};
  const RunResult run = RunKestrel({"+89S52", "--ftdi", "-o12000"}, options);
  EXPECT_EQ(AfterCommand(run.out),
            "Can't open FTDI chip i:0x0403:0x6001:0 serial KS000001: libusb_open() failed (no "
            "KESTREL_FTDI_SIM)\n"
            "Permission denied? Install the udev rule that the README gives "
            "(/etc/udev/rules.d/60-kestrel-ftdi.rules), then plug the chip in again, or run as "
            "root.\n");
  EXPECT_EQ(run.status, 70);
}

// The clock of the pin states, as the FTDI chip and its library make it of
// the baud value (KESTREL_FTDI_CLOCK_FACTOR: 4 is libftdi's documented one),
// and the latency timer of the samples' last packet.
struct ClockCase {
  unsigned factor;
  unsigned latency_us;
};

void PrintTo(const ClockCase& c, std::ostream* out) {
  *out << "factor " << c.factor << ", latency " << c.latency_us << " us";
}

class FtdiClock : public FtdiRun, public testing::WithParamInterface<ClockCase> {};

// kestrel asks for a million pin states a second at -o12000 and measures
// what the chip makes of it: the measure reads the states' real rate at
// every clock and latency, not the round trip's, and every run connects.
// The measure is of real time, which a loaded host blurs both ways; and
// there the stand-in, short of time to run its chip, runs the states slower
// than their clock. Here the states never run faster than asked, so no
// reading makes the phases short (a faster chip is
// PinStatesFasterThanAskedStillGiveFullSckPhases); a reading too fast makes
// every wait longer. So in one of a few runs the measure reads at most 1.5
// times the rate, and not below a quarter of it.
TEST_P(FtdiClock, ThePinRateMeasuredIsTheChipsRate) {
  const ClockCase& c = GetParam();
  const double rate = 1000000.0 * c.factor / 4;
  std::string outs;
  bool within = false;
  for (int run_number = 0; run_number < 5 && !within; ++run_number) {
    Board();
    const RunResult run = Run({"--ftdi", "-o12000", "--debug=1"},
                              {"KESTREL_FTDI_CLOCK_FACTOR=" + std::to_string(c.factor),
                               "KESTREL_FTDI_LATENCY_US=" + std::to_string(c.latency_us)});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        run.out, match,
        std::regex("\t% FTDI pin states: 1000000 per second asked, ([0-9]+) measured\n")))
        << run.out;
    const double measured = std::stod(match[1]);
    EXPECT_NE(run.out.find(Connected()), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0);
    within = measured > rate / 4 && measured < rate * 1.5;
    outs += match[0].str();
  }
  EXPECT_TRUE(within) << "no run read the rate between a quarter and 1.5 times " << rate << ":\n"
                      << outs;
}

INSTANTIATE_TEST_SUITE_P(FactorsAndLatencies, FtdiClock,
                         testing::Values(ClockCase{1, 1000}, ClockCase{2, 1000}, ClockCase{3, 1000},
                                         ClockCase{4, 1000}, ClockCase{1, 100}, ClockCase{2, 100},
                                         ClockCase{3, 100}, ClockCase{4, 100}),
                         [](const testing::TestParamInfo<ClockCase>& info) {
                           return "Factor" + std::to_string(info.param.factor) + "Latency" +
                                  std::to_string(info.param.latency_us) + "us";
                         });

// The 89S8253 speaks SPI mode 1: the data lines hold MOSI after SCK falls.
// Both memories, by bytes and by pages, on a crystal and on the generated
// clock.
TEST_F(FtdiRun, TheS8253InSpiMode1) {
  const Bytes code = Image(600, 23), data = Image(100, 24);
  WriteFile(dir.file("eeprom.hex"), Hex(data));
  for (const char* clock : {"-o12000", "-o0"}) {
    for (const char* mode : {"-w", "--page-write"}) {
      const std::string name = std::string(clock) + " " + mode;
      WriteFile(State(), std::string("chip = 89S8253\ncrystal_khz = ") +
                             (clock[2] == '0' ? "0" : "12000") + "\n");
      const RunResult run =
          Run({"+89S8253", "--ftdi", clock, "-evw", mode, HexFile(code), "-d", "eeprom.hex"});
      EXPECT_TRUE(InOrder(run.out, {Connected("89S8253"), "Verifying CODE memory\n", " passed\n",
                                    "Verifying DATA memory\n", " passed\n"}))
          << name << "\n"
          << run.out;
      EXPECT_EQ(run.status, 0) << name;
      EXPECT_EQ(Flash(ReadFile(State()), 12288), Memory(code, 12288)) << name;
      EXPECT_EQ(Rows(ReadFile(State()), "eeprom:", 2048), Memory(data, 2048)) << name;
    }
  }
}

}  // namespace

namespace {

// The log names the FTDI chip that the run opened by its serial number.
TEST_F(FtdiRun, TheLogNamesTheChipByItsSerialNumber) {
  Board();
  const RunResult run = Run({"--ftdi", "-o12000", "--log=log.jsonl"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string log = ReadFile(dir.file("log.jsonl"));
  EXPECT_NE(log.find("\"transport\":\"ftdi\",\"adapter\":\"i:0x0403:0x6001:0 serial KS000001\""),
            std::string::npos)
      << log;
}

}  // namespace
