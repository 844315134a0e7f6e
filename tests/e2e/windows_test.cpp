// What only the Windows build does, run against kestrel.exe under wine: files
// replaced over existing ones, Ctrl-C in a console, the message without a
// port driver, and the port driver backend end to end on the simulated port
// driver (simdriver/dlportio.dll with a copy of kestrel.exe beside it).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"
#include "tests/support/no_port.h"

using namespace chip;

namespace {

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowsTarget()) GTEST_SKIP() << "runs against a Windows build (KESTREL_E2E_BINARY)";
  }
};

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// kestrel.exe beside the simulated port driver.
std::string DriverBinary() { return Folder(KestrelBinary()) + "/simdriver/kestrel.exe"; }

// A run on the simulated port driver, whose state file is board.sim in the
// bench's folder; extra holds more NAME=VALUE entries of the environment.
RunResult RunOnDriver(const Bench& bench, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra = {}) {
  RunOptions options;
  options.dir = bench.dir();
  options.env = {"KESTREL_DLPORTIO_SIM=" + bench.path("board.sim")};
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  return RunKestrelBinary(DriverBinary(), args, options);
}

TEST_F(Windows, FilesThatExistAreReplaced) {
  Bench bench("chip = 89S52\n");
  bench.put("sn.txt", "41\n");
  const std::string hex = bench.put("prog.hex", Hex(Image(300)));
  // Each run replaces the state file and the serial-number file.
  for (const char* number : {"42\n", "43\n"}) {
    const RunResult run = bench.run({"+89S52", "-ew", hex, "-c*SERNO2=10,sn.txt"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(bench.path("sn.txt")), number);
  }
  const Bytes flash = Flash(bench.state());
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x10, Image(300).begin()));
  // A HEX file read from the chip replaces the one of the same name.
  bench.put("out.hex", "old content\n");
  const RunResult run = bench.run({"+89S52", "-r", "out.hex"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFile(bench.path("out.hex")).rfind(":10000000", 0), 0u);
  EXPECT_EQ(FilesIn(bench.dir()),
            (std::vector<std::string>{"chip.state", "out.hex", "prog.hex", "sn.txt"}))
      << "a temporary file was left behind";
}

// A serial-number file under a name longer than the system's calls take is
// refused at its open, not opened by one call and then looked for by the next
// for ever.
TEST_F(Windows, ALongSerialNumberFileNameIsRefused) {
  Bench bench("chip = 89S52\n");
  std::string folder;
  for (int i = 0; i < 5; ++i) {
    folder += (folder.empty() ? "" : "/") + std::string(50, static_cast<char>('a' + i));
    std::filesystem::create_directory(bench.path(folder));
  }
  const std::string name = folder + "/serial-number.txt";
  ASSERT_GE(name.size(), 270u);
  bench.put(name, "41\n");
  const std::string hex = bench.put("prog.hex", Hex(Image(300)));
  RunOptions options;
  options.timeout_seconds = 60;
  const RunResult run = bench.run({"+89S52", "-w", hex, "-c*SERNO2=10," + name}, options);
  EXPECT_EQ(AfterCommand(run.out), Connected() + "Can't open " + name + "\n" + released);
  EXPECT_EQ(run.status, 50);
  EXPECT_EQ(ReadFile(bench.path(name)), "41\n");
}

TEST_F(Windows, CtrlCReleasesTheAdapterAndKeepsTheChipState) {
  // A slow clock makes the write of 8 KB last long enough for the key.
  Bench bench("chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
  const Bytes image = Image(8192);
  const std::string hex = bench.put("prog.hex", Hex(image));
  RunOptions options;
  options.dir = bench.dir();
  // wine's console process turns SIGINT into the console's Ctrl-C event.
  options.own_process_group = true;
  bool sent = false;
  options.on_output = [&](pid_t pid, const std::string& out) {
    if (!sent && out.find("Programming CODE memory\r\n.") != std::string::npos) {
      kill(-pid, SIGINT);
      sent = true;
    }
  };
  const RunResult run = RunKestrel({"+89S52", "-ap", "-o0,32", "-w", hex, Bench::sim()}, options);
  ASSERT_TRUE(sent) << "the run ended before Ctrl-C\n" << run.out;
  EXPECT_EQ(run.status, 130) << run.out;
  const std::string tail =
      "\nInterrupted\nThe chip may be partly written: program it again, with -e\n"
      "Reset pin released\nPower OFF\n";
  const std::string out = AfterCommand(run.out);
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << run.out;
  const Bytes flash = Flash(bench.state());
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, flash.begin()))
      << "the state file does not hold the first 512 bytes written";
}

TEST_F(Windows, WithoutAPortDriverTheRunNamesTheLibrariesTried) {
  SkipUnlessNoPort();
  for (const char* base : {"-p2", "-p3"}) {
    const RunResult run = RunKestrel({"+89S52", base});
    EXPECT_TRUE(std::regex_match(
        AfterCommand(run.out),
        std::regex("No LPT port at 0x" + std::string(base[2] == '2' ? "278" : "3BC") +
                   ": no port driver library could be loaded \\(dlportio\\.dll not found, "
                   "inpout(32|x64)\\.dll not found\\)\\.\nInstall a port driver that offers the "
                   "DLPortIO or the InpOut32 interface\\.\n"
                   "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, "
                   "--arduino for an Arduino running ArduinoISP \\(kestrel --help "
                   "tells how\\)\\.\n"
                   "Use --sim to run against a simulated target\\.\n")))
        << run.out;
    EXPECT_EQ(run.status, 70);
  }
}

// A port driver library in the current folder (anybody's files) is not
// loaded: a program that loads it runs its code.
TEST_F(Windows, NoDriverIsLoadedFromTheCurrentFolder) {
  SkipUnlessNoPort();
  Bench bench("");
  std::filesystem::copy_file(Folder(DriverBinary()) + "/dlportio.dll", bench.path("dlportio.dll"));
  RunOptions options;
  options.dir = bench.dir();
  options.env = {"KESTREL_DLPORTIO_SIM=" + bench.path("board.sim")};
  const RunResult run = RunKestrel({"+89S52"}, options);
  EXPECT_NE(AfterCommand(run.out).find("(dlportio.dll not found, "), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 70);
  EXPECT_FALSE(FileExists(bench.path("board.sim"))) << "the library in the current folder ran";
}

TEST_F(Windows, PpdevNodesDoNotExist) {
  const RunResult run = RunKestrel({"+89S52", "--port=/dev/parport0"});
  EXPECT_EQ(AfterCommand(run.out),
            "--port=/dev/parport0: Windows has no ppdev devices; name the LPT port with -p\n");
  EXPECT_EQ(run.status, 70);
}

TEST_F(Windows, PortDriverWritesAndVerifiesTheChip) {
  Bench bench("");
  WriteFile(bench.path("board.sim"), "chip = 89S52\n");
  const std::string hex = bench.put("prog.hex", Hex(Image(600)));
  for (int pass = 0; pass < 2; ++pass) {
    const RunResult run = RunOnDriver(bench, {"+89S52", "-ew", hex, "-v"});
    EXPECT_EQ(AfterCommand(run.out), Connected() + "Device erased\n" + Connected() +
                                         "Programming CODE memory\n. done\n"
                                         "Verifying CODE memory\n. done\n passed\n" +
                                         released)
        << run.err;
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_EQ(Flash(ReadFile(bench.path("board.sim"))), Memory(Image(600)));
}

TEST_F(Windows, PortDriverServesThePortAtItsBase) {
  Bench bench("");
  WriteFile(bench.path("board.sim"), "cable = byteblaster-ii\n");
  const RunResult run =
      RunOnDriver(bench, {"+89S52", "-p1", "-ab"}, {"KESTREL_DLPORTIO_BASE=0x378"});
  EXPECT_EQ(AfterCommand(run.out), Connected() + released + "Adapter disabled\n") << run.err;
  EXPECT_EQ(run.status, 0);
}

// The port driver loads whatever the base; only a port that answers there is
// used. The simulated driver's port is at 0x378, LPT1, not the default LPT2.
TEST_F(Windows, NoPortAnswersAtTheBase) {
  Bench bench("");
  const RunResult run = RunOnDriver(bench, {"+89S52"}, {"KESTREL_DLPORTIO_BASE=0x378"});
  EXPECT_EQ(AfterCommand(run.out),
            "No LPT port at 0x278: nothing answers there through dlportio.dll (the status "
            "register reads FF).\nName the port's base address with -p.\n"
            "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, "
            "--arduino for an Arduino running ArduinoISP (kestrel --help tells how).\n"
            "Use --sim to run against a simulated target.\n");
  EXPECT_EQ(run.status, 70);
}

// The trace names the library and the port's measured write time: the
// simulated driver's port_ns of real time and a little.
TEST_F(Windows, TraceTellsThePortDriverAndItsWriteTime) {
  Bench bench("");
  WriteFile(bench.path("board.sim"), "port_ns = 2000\n");
  const RunResult run = RunOnDriver(bench, {"+89S52", "-%"});
  EXPECT_EQ(run.status, 0) << run.out;
  std::smatch written;
  ASSERT_TRUE(std::regex_search(
      run.out, written,
      std::regex("\t% LPT port: port driver dlportio\\.dll\n"
                 "\t% LPT data writes measured at [0-9]+ cycles per 1mS \\(([0-9]+) ns each\\)\n")))
      << run.out;
  EXPECT_GE(std::stoi(written[1]), 2000);
}

TEST_F(Windows, PortWithoutDirectionBitRefusesMinusAz) {
  Bench bench("");
  WriteFile(bench.path("board.sim"), "fault = no-direction-bit\n");
  const RunResult run = RunOnDriver(bench, {"+89S52", "-az"});
  EXPECT_EQ(AfterCommand(run.out), "Can't control LPT data direction bit (required for -AZ)\n");
  EXPECT_EQ(run.status, 70);
}

// The simulated driver refuses to load with a state file it cannot read, so
// kestrel goes on to the next library.
TEST_F(Windows, PortDriverThatDoesNotLoadIsNamed) {
  Bench bench("");
  WriteFile(bench.path("board.sim"), "chip = 8051\n");
  const RunResult run = RunOnDriver(bench, {"+89S52"});
  EXPECT_NE(AfterCommand(run.out).find("(dlportio.dll does not load, inpout"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("simulated port driver: " + bench.path("board.sim") + ", line 1"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.status, 70);
}

}  // namespace
