// kestrel on a USBasp, end to end: --usbasp with the stand-in libusb-1.0
// preloaded, serving simulated boards of either firmware with a simulated
// target kept in a state file. The tests check what a user sees, the exit
// code and what the chip holds afterwards. Each test first makes sure that
// the build has the stand-in and that no real USBasp is plugged in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"
#include "tests/support/no_usbasp.h"

using namespace chip;

namespace {

const char shim_path[] = KESTREL_BINARY_DIR "/kestrel_usbasp_shim.so";

// What the AT89-capable firmware's release says in place of "Reset pin released".
const char rst_high[] =
    "Note: this USBasp's firmware (1.11) keeps RST high after the run: the target's program "
    "starts once the USBasp is unplugged\n";

class UsbaspRun : public StandInTest {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_TARGET("the stand-in libusb-1.0 is preloaded");
    if (access(shim_path, R_OK) != 0) GTEST_SKIP() << "This build has no USBasp support";
    SkipUnlessNoUsbasp();
  }

  // Runs kestrel on an 89S52 under the stand-in, in the test's folder, with
  // the chip of the state file behind one board and env after it. The
  // transfers take no time unless env says otherwise.
  RunResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) const {
    RunOptions options;
    options.dir = dir.path();
    options.env = {std::string("LD_PRELOAD=") + shim_path, "KESTREL_USBASP_SIM=" + State(),
                   "KESTREL_USBASP_TRANSFER_US=0", "ASAN_OPTIONS=verify_asan_link_order=0"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    args.insert(args.begin(), "+89S52");
    return RunKestrel(args, options);
  }
};

// Erase, write and verify, and a second run verifies on the same state file,
// at each chip clock and board crystal; the first also reads the chip back.
TEST_F(UsbaspRun, ProgramsVerifiesAndReadsBack) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    unsigned crystal_khz;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"12 MHz", {"--usbasp", "-o12000"}, 12000, {}},
      {"the default 800 kHz", {"--usbasp"}, 800, {}},
      {"a 16 MHz board, 24 MHz chip",
       {"--usbasp", "-o24000"},
       24000,
       {"KESTREL_USBASP_CRYSTAL_MHZ=16"}},
      {"-o faster than the crystal", {"--usbasp", "-o12000"}, 4000, {}},
      {"named by serial number",
       {"--usbasp=B2", "-o12000"},
       12000,
       {"KESTREL_USBASP_BOARDS=at89:A1,at89:B2,stock"}},
  };
  const Bytes image = Image(700);
  for (const Case& c : cases) {
    Board("", c.crystal_khz);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-evw", HexFile(image)});
    const RunResult run = Run(args, c.env);
    EXPECT_EQ(AfterCommand(run.out), Connected() + "Device erased\n" + Connected() +
                                         "Programming CODE memory\n. done\nVerifying CODE "
                                         "memory\n. done\n passed\n" +
                                         rst_high)
        << c.name << "\n"
        << run.err;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(ChipFlash(), Memory(image)) << c.name;
    args = c.args;
    args.insert(args.end(), {"-v", "prog.hex"});
    const RunResult again = Run(args, c.env);
    EXPECT_EQ(AfterCommand(again.out),
              Connected() + "Verifying CODE memory\n. done\n passed\n" + rst_high)
        << c.name;
    EXPECT_EQ(again.status, 0) << c.name;
    if (&c != &cases[0]) continue;
    args = c.args;
    args.insert(args.end(), {"-r", "back.hex"});
    const RunResult back = Run(args, c.env);
    EXPECT_EQ(AfterCommand(back.out),
              Connected() + "Reading CODE memory\n................ done\n" + rst_high)
        << c.name;
    EXPECT_EQ(back.status, 0) << c.name;
    EXPECT_EQ(ReadFile(dir.file("back.hex")), Hex(Memory(image))) << c.name;
  }
}

// The stock firmware never gets the chip into programming mode: the run is
// refused before anything reaches it, and the chip keeps its program.
TEST_F(UsbaspRun, TheStockFirmwareIsRefusedBeforeTheChipIsTouched) {
  const Bytes image = Image(300);
  Board("", 12000);
  ASSERT_EQ(Run({"--usbasp", "-o12000", "-evw", HexFile(image)}).status, 0);
  const Bytes other = Image(300, 7);
  const RunResult run =
      Run({"--usbasp", "-o12000", "-evw", HexFile(other)}, {"KESTREL_USBASP_BOARDS=stock"});
  EXPECT_EQ(AfterCommand(run.out),
            "this USBasp's firmware cannot program AT89S chips (it drives RST for AVR parts): "
            "flash a firmware with AT89S support, see the README\n");
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(run.err, "");  // the board was disconnected
  EXPECT_EQ(ChipFlash(), Memory(image));
}

// Where no chip answers, the AT89-capable firmware's enable fails after its
// walk through the SCK settings; the signature read then says so.
TEST_F(UsbaspRun, NoChipAnswers) {
  WriteFile(State(), "chip = none\n");
  const RunResult run = Run({"--usbasp", "-o12000", "-e"});
  EXPECT_EQ(AfterCommand(run.out),
            "No chip answers: the signature reads all ones. Check the USBasp's 10-pin cable "
            "(MOSI, MISO, SCK, RST and GND to the chip's pins), the target's power and its "
            "crystal (-o).\nDevice connected, but not recognised, ID: 0xFFFFFF \nCan't continue\n" +
                std::string(rst_high));
  EXPECT_EQ(run.status, 30);
}

// Each refusal names what is wrong and what to do, with exit code 70, and
// leaves the chip as it was.
TEST_F(UsbaspRun, ErrorsSayWhatToDo) {
  const std::string several =
      "Several USBasp boards found; name one with --usbasp=SERIAL:\n"
      "  bus 001 device 002, firmware 1.11, serial number A1\n"
      "  bus 001 device 003, firmware 1.04, no serial number\n"
      "A board without a serial number can't be named: unplug the others.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  const Case cases[] = {
      {"none found",
       {"--usbasp"},
       {"KESTREL_USBASP_BOARDS="},
       "No USBasp found (looked for USB 16C0:05DC): is it plugged in?\n"},
      {"several found", {"--usbasp"}, {"KESTREL_USBASP_BOARDS=at89:A1,stock"}, several},
      {"no such serial number",
       {"--usbasp=C3"},
       {"KESTREL_USBASP_BOARDS=at89:A1,stock"},
       "No USBasp with serial number C3 found\n"},
      {"access denied",
       {"--usbasp"},
       {"KESTREL_USBASP_FAIL=access"},
       "Can't open the USBasp bus 001 device 002: Access denied (insufficient permissions)\n"
       "Permission denied? Install the udev rule that the README gives "
       "(/etc/udev/rules.d/60-kestrel-usbasp.rules), then plug the board in again, or run as "
       "root.\n"},
      {"a reply of the wrong length",
       {"--usbasp", "-o12000"},
       {"KESTREL_USBASP_FAIL=short"},
       "USBasp bus 001 device 002 serial 0000: transmit answered 3 bytes instead of 4: is it a "
       "USBasp?\n" +
           std::string(rst_high)},
      {"too slow a clock",
       {"--usbasp", "-o8"},
       {},
       "The USBasp's slowest SCK (500 Hz) is too fast for a chip clock of 8 kHz (-o): SCK must "
       "stay below 1/16 of it\n"},
      {"a generated clock",
       {"--usbasp", "-o0"},
       {},
       "-o0 can't be used with --usbasp: the USBasp does not generate the chip's clock\n"},
      {"reset polarity",
       {"--usbasp", "-ar"},
       {},
       "--usbasp can't be used with -ar: the USBasp's firmware drives RST\n"},
      {"page writes",
       {"--usbasp", "--page-write"},
       {},
       "--usbasp can't be used with --page-write: the USBasp sends one 4-byte command per "
       "request\n"},
      {"an LPT switch",
       {"--usbasp", "-p1"},
       {},
       "--usbasp can't be used with the switches of the LPT port (-a other than -ar, -p, --port, "
       "--sim)\n"},
      {"two transports",
       {"--usbasp", "--ftdi"},
       {},
       "Only one of --gpio, --spidev, --ftdi, --usbasp and --arduino can be given\n"},
      {"a serial number with a blank",
       {"--usbasp=A 1"},
       {},
       "--usbasp=A 1: a serial number is printable text without blanks\n"},
  };
  const Bytes image = Image(100);
  for (const Case& c : cases) {
    Board("", 12000);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-evw", HexFile(image)});
    const RunResult run = Run(args, c.env);
    EXPECT_EQ(AfterCommand(run.out), c.out) << c.name;
    EXPECT_EQ(run.status, 70) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(ChipFlash(), Memory(Bytes())) << c.name;
  }
}

// A board unplugged while kestrel writes or verifies ends the run with exit
// code 70; nothing after the failing transfer is told as done, and the
// release claims nothing. Every byte of the chip is the image's or still
// erased: none was left half told.
TEST_F(UsbaspRun, ABoardUnpluggedMidRunEndsIt) {
  const Bytes image = Image(600);
  // 600 bytes cost 1819 transfers: the write's two per byte, then the
  // verify's one.
  for (const char* fail : {"transfer:40", "transfer:700", "transfer:1500"}) {
    Board("", 12000);
    const RunResult run = Run({"--usbasp", "-o12000", "-evw", HexFile(image)},
                              {std::string("KESTREL_USBASP_FAIL=") + fail});
    EXPECT_NE(run.out.find("USBasp bus 001 device 002 serial 0000: transmit failed: No such "
                           "device (it may have been disconnected): was it unplugged?\n"),
              std::string::npos)
        << fail << "\n"
        << run.out;
    EXPECT_EQ(run.out.find(" passed"), std::string::npos) << fail;
    EXPECT_EQ(run.out.find("Note:"), std::string::npos) << fail;
    EXPECT_EQ(run.status, 70) << fail;
    const Bytes flash = ChipFlash();
    for (size_t a = 0; a < image.size(); ++a) {
      EXPECT_TRUE(flash[a] == image[a] || flash[a] == 0xFF) << fail << " at " << a;
    }
  }
}

// The log names the transport and the board as the option names it: by its
// serial number, or by none for the only board found.
TEST_F(UsbaspRun, TheLogNamesTheBoardAsTheOptionNamesIt) {
  Board("", 12000);
  const std::vector<std::string> boards = {"KESTREL_USBASP_BOARDS=at89:A1"};
  EXPECT_EQ(Run({"--usbasp", "-o12000", "-e", "--log=log.jsonl"}, boards).status, 0);
  EXPECT_EQ(Run({"--usbasp=A1", "-o12000", "-e", "--log=log.jsonl"}, boards).status, 0);
  const std::string log = ReadFile(dir.file("log.jsonl"));
  EXPECT_NE(log.find("\"transport\":\"usbasp\",\"adapter\":\"\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"transport\":\"usbasp\",\"adapter\":\"A1\""), std::string::npos) << log;
}

}  // namespace
