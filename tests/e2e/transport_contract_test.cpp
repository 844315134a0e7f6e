// What every transport owes a user, run once per transport: the LPT
// transport on the program's own simulator and through the ppdev stand-in,
// FTDI through the stand-in libftdi1, GPIO and spidev through the GPIO
// stand-in, the USBasp through the stand-in libusb-1.0, the Arduino as the
// real ArduinoISP sketch on a simulated Uno. Each row of the table says how
// to run kestrel on its transport: the option, the stand-in to preload and
// the variable that names its state file (or the sketch's board), what the
// run and the stand-in say when the chip is let go, what the transport
// refuses, and when a real device keeps the row from running. The cases
// check what a user sees, the exit code and what the chip holds afterwards.
// Each case of each row is a test of its own, so that the runs of the
// real-time stand-ins spread over cores.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/arduino_support.h"
#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"
#include "tests/support/no_ftdi.h"
#include "tests/support/no_gpio.h"
#include "tests/support/no_port.h"
#include "tests/support/no_usbasp.h"

using namespace chip;

namespace {

// The real device whose presence keeps a row from running.
enum class RealDevice { kNone, kPort, kFtdi, kGpio, kUsbasp };

struct TransportRow {
  const char* name;  // the test's name for the row
  // The transport's switches, with -o; {port} stands for the sketch's port.
  std::vector<std::string> option;
  const char* stand_in;            // the library to preload, "" for none
  const char* state_variable;      // names the state file to the stand-in
  std::vector<std::string> env;    // further variables of the stand-in
  const char* release_trace;       // the stand-in's standard error at the release
  const char* opened;              // what the run says when it opens the transport
  const char* released;            // what the run says when it lets the chip go
  const char* page_write_refusal;  // the refusal of --page-write, "" where it is served
  RealDevice real_device;
  // A write that fails may already have written bytes after the failing one
  // (a batch of writes whose checks come together).
  bool writes_ahead;
  // Switches and crystal that make a write of 8 KB last long enough to be
  // stopped after its first dot.
  std::vector<std::string> slow;
  unsigned slow_crystal_khz;
  // The rate of the ArduinoISP sketch on the simulated Uno that holds the
  // chip, 0 where the state file is the chip.
  unsigned sketch_baud;
};

const TransportRow transports[] = {
    {.name = "Sim",
     .option = {"--sim=board.sim", "-o12000"},
     .stand_in = "",
     .state_variable = "",
     .env = {},
     .release_trace = "",
     .opened = "",
     .released = released,
     .page_write_refusal = "",
     .real_device = RealDevice::kNone,
     .writes_ahead = false,
     // Each SCK phase 256 chip clocks of simulated time.
     .slow = {"-o0,32"},
     .slow_crystal_khz = 0,
     .sketch_baud = 0},
    {.name = "Ppdev",
     .option = {"--port=/dev/parport0", "-o12000"},
     .stand_in = KESTREL_BINARY_DIR "/kestrel_ppdev_shim.so",
     .state_variable = "KESTREL_PPDEV_SIM",
     .env = {},
     .release_trace = "",
     .opened = "",
     .released = released,
     .page_write_refusal = "",
     .real_device = RealDevice::kPort,
     .writes_ahead = false,
     .slow = {},
     .slow_crystal_khz = 12000,
     .sketch_baud = 0},
    {.name = "Ftdi",
     .option = {"--ftdi", "-o12000"},
     .stand_in = KESTREL_BINARY_DIR "/kestrel_ftdi_shim.so",
     .state_variable = "KESTREL_FTDI_SIM",
     .env = {},
     .release_trace = "",
     .opened = "",
     .released = released,
     .page_write_refusal = "",
     .real_device = RealDevice::kFtdi,
     .writes_ahead = true,
     .slow = {},
     .slow_crystal_khz = 12000,
     .sketch_baud = 0},
    {.name = "Gpio",
     .option = {"--gpio=gpiochip0:11,10,9,25", "-o12000"},
     .stand_in = KESTREL_BINARY_DIR "/kestrel_gpio_shim.so",
     .state_variable = "KESTREL_GPIO_SIM",
     .env = {"KESTREL_GPIO_CHIPS=gpiochip0=54,gpiochip1=8", "KESTREL_GPIO_TRACE=1"},
     .release_trace = "gpio shim: lines 11,10,9,25 released with RST low\n",
     .opened = "",
     .released = released,
     .page_write_refusal = "",
     .real_device = RealDevice::kGpio,
     .writes_ahead = false,
     .slow = {},
     .slow_crystal_khz = 12000,
     .sketch_baud = 0},
    {.name = "Spidev",
     .option = {"--spidev=/dev/spidev0.0:gpiochip0:25", "-o12000"},
     .stand_in = KESTREL_BINARY_DIR "/kestrel_gpio_shim.so",
     .state_variable = "KESTREL_GPIO_SIM",
     .env = {"KESTREL_GPIO_CHIPS=gpiochip0=54,gpiochip1=8", "KESTREL_GPIO_TRACE=1"},
     .release_trace = "gpio shim: lines 25 released with RST low\n",
     .opened = "",
     .released = released,
     .page_write_refusal = "",
     .real_device = RealDevice::kGpio,
     .writes_ahead = false,
     .slow = {},
     .slow_crystal_khz = 12000,
     .sketch_baud = 0},
    {.name = "Usbasp",
     .option = {"--usbasp", "-o12000"},
     .stand_in = KESTREL_BINARY_DIR "/kestrel_usbasp_shim.so",
     .state_variable = "KESTREL_USBASP_SIM",
     // Transfers that take no time, but for the stop mid-write.
     .env = {"KESTREL_USBASP_TRANSFER_US=0"},
     .release_trace = "",
     .opened = "",
     // The firmware owns RST and keeps it high after the run.
     .released = "Note: this USBasp's firmware (1.11) keeps RST high after the run: the target's "
                 "program starts once the USBasp is unplugged\n",
     .page_write_refusal = "--usbasp can't be used with --page-write: the USBasp sends one "
                           "4-byte command per request\n",
     .real_device = RealDevice::kUsbasp,
     .writes_ahead = false,
     .slow = {},
     .slow_crystal_khz = 12000,
     .sketch_baud = 0},
    {.name = "Arduino",
     // The sketch built for 115200 baud, as the chip is read byte by byte.
     .option = {"--arduino={port}:115200", "-o12000"},
     .stand_in = "",
     .state_variable = "",
     .env = {},
     .release_trace = "",
     .opened = "ArduinoISP 1.18 on {port} at 115200 baud\n",
     .released = released,
     .page_write_refusal = "--arduino can't be used with --page-write: the ArduinoISP sketch "
                           "takes one 4-byte command at a time\n",
     .real_device = RealDevice::kNone,
     // Commands are kept in flight, as many as the sketch's buffer holds.
     .writes_ahead = true,
     .slow = {},
     .slow_crystal_khz = 12000,
     .sketch_baud = 115200},
};

// text with each {port} in it replaced by port.
std::string WithPort(std::string text, const std::string& port) {
  const std::string mark = "{port}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), port);
    at += port.size();
  }
  return text;
}

// Runs on the transport of a row, which a parameterised suite gives.
class TransportRun : public StandInTest {
 protected:
  virtual const TransportRow& Row() const = 0;

  void SetUp() override {
    const TransportRow& row = Row();
    if (row.sketch_baud != 0) {
      std::string why;
      sketch_ = arduino::Sketch(row.sketch_baud, &why);
      if (sketch_.empty()) GTEST_SKIP() << why;
      port_ = std::make_unique<arduino::PortName>(dir.file("ttyACM0"));
    }
    if (*row.stand_in != '\0') {
      SKIP_ON_WINDOWS_TARGET("the stand-in is preloaded");
      if (access(row.stand_in, R_OK) != 0) GTEST_SKIP() << "This build lacks " << row.stand_in;
    }
    switch (row.real_device) {
      case RealDevice::kNone:
        break;
      case RealDevice::kPort:
        SkipUnlessNoPort();
        break;
      case RealDevice::kFtdi:
        SkipUnlessNoFtdi();
        break;
      case RealDevice::kGpio:
        SkipUnlessNoGpio();
        break;
      case RealDevice::kUsbasp:
        SkipUnlessNoUsbasp();
        break;
    }
  }

  // Runs kestrel on an 89S52 on the row's transport, in the test's folder,
  // with the switches given after the transport's own.
  RunResult Run(const std::vector<std::string>& switches,
                const std::vector<std::string>& extra = {},
                const std::function<void(pid_t, const std::string&)>& on_output = nullptr) {
    const TransportRow& row = Row();
    RunOptions options = row.sketch_baud != 0 ? arduino::LongRun() : RunOptions();
    if (row.sketch_baud != 0 && !StartUno()) return RunResult{};
    options.dir = dir.path();
    options.on_output = on_output;
    if (*row.stand_in != '\0') {
      options.env = {std::string("LD_PRELOAD=") + row.stand_in,
                     std::string(row.state_variable) + "=" + State(),
                     // The sanitizer build wants its runtime first; the stand-in comes before it.
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
      options.env.insert(options.env.end(), row.env.begin(), row.env.end());
    }
    std::vector<std::string> args = {"+89S52"};
    for (const std::string& option : row.option) args.push_back(WithPort(option, Port()));
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), switches.begin(), switches.end());
    return RunKestrel(args, options);
  }

  // The board of a fresh chip, as StandInTest's; the Uno holding the chip
  // before is stopped first, lest it write its chip over the new one.
  void Board(const std::string& extra = "", unsigned khz = 12000) {
    StopUno();
    StandInTest::Board(extra, khz);
  }
  // What the state file holds once the Uno, if any, has written its chip back.
  std::string ChipState() {
    StopUno();
    return ReadFile(State());
  }
  Bytes ChipFlash() { return Flash(ChipState()); }

  // What a run says when it opens the transport.
  std::string Opened() const { return WithPort(Row().opened, Port()); }
  // What a run ends with on standard error: the release that the stand-in traces.
  std::string ReleaseTrace() const { return Row().release_trace; }
  // What the run says at its end when it lets the chip go.
  std::string Released() const { return Row().released; }

 private:
  std::string Port() const { return port_ ? port_->Name() : ""; }

  // The Uno, started on the state file for the next run unless it runs.
  bool StartUno() {
    if (uno_) return true;
    uno_ = std::make_unique<arduino::Uno>(sketch_, State(), dir.file("ttyACM0"));
    if (uno_->Running()) return true;
    ADD_FAILURE() << "the simulated Uno did not start";
    uno_.reset();
    return false;
  }
  void StopUno() { uno_.reset(); }

  std::string sketch_;                       // the sketch for the row's Uno
  std::unique_ptr<arduino::PortName> port_;  // the Uno's port, as kestrel names it
  std::unique_ptr<arduino::Uno> uno_;        // the Uno while it holds the chip
};

class TransportContract : public TransportRun, public testing::WithParamInterface<TransportRow> {
 protected:
  const TransportRow& Row() const override { return GetParam(); }
};

// The busy answers of the chip.
const char* const busy_answers[] = {"complement", "toggle", "stale"};

// A row and a busy answer: the write faults, a test for each, as each takes
// many runs in real time on a stand-in.
class TransportFaults : public TransportRun,
                        public testing::WithParamInterface<std::tuple<TransportRow, const char*>> {
 protected:
  const TransportRow& Row() const override { return std::get<0>(GetParam()); }
  std::string Busy() const { return std::get<1>(GetParam()); }
};

// A row shows as its name in a failure.
void PrintTo(const TransportRow& row, std::ostream* os) { *os << row.name; }

std::string RowName(const testing::TestParamInfo<TransportRow>& info) { return info.param.name; }

std::string RowAndBusyName(
    const testing::TestParamInfo<std::tuple<TransportRow, const char*>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

// Erase, write and verify; a second run verifies the chip, a third reads it
// back into a HEX file that holds what was written.
TEST_P(TransportContract, ProgramsVerifiesAndReadsBack) {
  Board();
  const Bytes image = Image(700);
  const RunResult run = Run({"-evw", HexFile(image)});
  EXPECT_EQ(AfterCommand(run.out), Opened() + Connected() + "Device erased\n" + Connected() +
                                       "Programming CODE memory\n. done\n"
                                       "Verifying CODE memory\n. done\n passed\n" +
                                       Released())
      << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, ReleaseTrace());
  EXPECT_EQ(ChipFlash(), Memory(image)) << "the chip does not hold the image";

  const RunResult again = Run({"-v", "prog.hex"});
  EXPECT_EQ(AfterCommand(again.out),
            Opened() + Connected() + "Verifying CODE memory\n. done\n passed\n" + Released());
  EXPECT_EQ(again.status, 0);

  const RunResult back = Run({"-r", "back.hex"});
  EXPECT_EQ(AfterCommand(back.out),
            Opened() + Connected() + "Reading CODE memory\n................ done\n" + Released());
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(ReadFile(dir.file("back.hex")), Hex(Memory(image)))
      << "the file read back is not what the chip holds";
}

// Page writes where the transport serves them; where it does not, the run
// refuses them before it touches the chip.
TEST_P(TransportContract, PageWrites) {
  Board();
  const Bytes image = Image(1024);
  const RunResult run = Run({"--page-write", "-evw", HexFile(image)});
  if (*Row().page_write_refusal != '\0') {
    EXPECT_EQ(AfterCommand(run.out), Row().page_write_refusal) << run.err;
    EXPECT_EQ(run.status, 70);
    EXPECT_EQ(ChipFlash(), Memory({})) << "the chip was written";
    return;
  }
  EXPECT_EQ(AfterCommand(run.out), Opened() + Connected() + "Device erased\n" + Connected() +
                                       "Programming CODE memory\n.. done\n"
                                       "Verifying CODE memory\n.. done\n passed\n" +
                                       Released())
      << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ChipFlash(), Memory(image)) << "the chip does not hold the image";
}

// Each way a chip answers while a write is busy ends in the byte written.
TEST_P(TransportContract, WritesThroughEachBusyAnswer) {
  const Bytes image = Image(600);
  for (const char* busy : busy_answers) {
    Board(std::string("busy_read = ") + busy + "\n");
    const RunResult run = Run({"-vw", HexFile(image)});
    EXPECT_EQ(AfterCommand(run.out), Opened() + Connected() +
                                         "Programming CODE memory\n. done\n"
                                         "Verifying CODE memory\n. done\n passed\n" +
                                         Released())
        << busy << "\n"
        << run.err;
    EXPECT_EQ(run.status, 0) << busy;
    EXPECT_EQ(ChipFlash(), Memory(image)) << busy << ": the chip does not hold the image";
  }
}

// A byte that does not read back as written, under each busy answer and in
// each way of writing, ends the write with the poll message, its address and
// exit code 10, after a dot for the bytes checked before it; the bytes
// before it are in the chip and the lines are released.
TEST_P(TransportFaults, AByteThatDoesNotReadBackAsWrittenEndsTheWrite) {
  const int at = 0x0210;
  struct Fault {
    const char* name;
    std::string board;  // further lines of the state file
    uint8_t old;        // the cell's byte before the run
    uint8_t byte;       // the image's byte for it
    uint8_t after;      // the cell's byte after the run
  };
  const Fault faults[] = {
      {"a cell that does not take its byte", "fault = bad-cell 0210\n", 0xFF, 0x12, 0xFF},
      // While busy this cell answers 0x7F, the byte written, under data polling.
      {"a cell that does not take 0x7F", "fault = bad-cell 0210\n", 0xFF, 0x7F, 0xFF},
      {"F0 over an old 0F", "", 0x0F, 0xF0, 0x00},
  };
  struct Mode {
    const char* name;
    std::vector<std::string> switches;
    std::string warning;
  };
  const Mode modes[] = {
      {"-w", {"-w"}, ""},
      {"-wp", {"-wp"}, "Warning: can't use write polling for CODE memory of 89S52\n"},
      {"--page-write", {"-w", "--page-write"}, ""},
  };
  const std::string busy = Busy();
  Bytes image = Image(1024);
  for (const Fault& fault : faults) {
    image[at] = fault.byte;
    for (const Mode& mode : modes) {
      // A refused page write: see PageWrites.
      if (mode.switches.size() > 1 && *Row().page_write_refusal != '\0') continue;
      const std::string name = std::string(fault.name) + ", " + busy + ", " + mode.name;
      Bytes before(8192, 0xFF);
      before[at] = fault.old;
      Board(std::string("busy_read = ") + busy + "\n" + fault.board + FlashRows(before));
      std::vector<std::string> switches = mode.switches;
      switches.push_back(HexFile(image));
      const RunResult run = Run(switches);
      EXPECT_EQ(
          AfterCommand(run.out),
          Opened() + Connected() + "Programming CODE memory\n" + mode.warning +
              ".Poll: can't write byte to CODE memory at 0x210\n" +
              (fault.old == 0xFF ? "" : "flash bits only go from 1 to 0: erase first (-e)\n") +
              Released())
          << name << "\n"
          << run.err;
      EXPECT_EQ(run.status, 10) << name;
      EXPECT_EQ(run.err, ReleaseTrace()) << name;
      const Bytes flash = ChipFlash();
      EXPECT_EQ(Bytes(flash.begin(), flash.begin() + at), Bytes(image.begin(), image.begin() + at))
          << name << ": the chip does not hold the bytes before the cell";
      EXPECT_EQ(flash[at], fault.after) << name;
      if (Row().writes_ahead) continue;
      // A page write has written the rest of the cell's page, a byte write
      // nothing after the cell.
      const int end = mode.name[1] == '-' ? (at | 0xFF) + 1 : at + 1;
      Bytes rest(8192 - at - 1, 0xFF);
      std::copy(image.begin() + at + 1, image.begin() + end, rest.begin());
      EXPECT_EQ(Bytes(flash.begin() + at + 1, flash.end()), rest)
          << name << ": the bytes after the cell are not as the way of writing leaves them";
    }
  }
}

// Lock level 1, then 2: each run sees the level that the one before it set.
// Level 3 on a fresh chip; the next run reads it back, and as the chip then
// hides its signature, the run stops there. An erase clears the lock.
TEST_P(TransportContract, LocksAndReadsTheLockBack) {
  Board();
  RunResult run = Run({"-l1"});
  EXPECT_EQ(AfterCommand(run.out),
            Opened() + Connected() + "Device locked to level 1!\n" + Released())
      << run.err;
  EXPECT_EQ(run.status, 0);
  run = Run({"-l2"});
  EXPECT_EQ(AfterCommand(run.out), Opened() +
                                       "Device connected, 89S52 detected\n"
                                       "Locked to level 1 - MOVC restricted, programming disabled\n"
                                       "Device locked to level 2!\n" +
                                       Released());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(StateValue(ChipState(), "lock"), "2");
  // From level 2 on, the chip hides its signature: level 3 on a fresh chip.
  Board();
  run = Run({"-l3"});
  EXPECT_EQ(AfterCommand(run.out),
            Opened() + Connected() + "Device locked to level 3!\n" + Released());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(StateValue(ChipState(), "lock"), "3");
  const RunResult next = Run({});
  EXPECT_EQ(AfterCommand(next.out),
            Opened() +
                "Device connected, but not recognised, ID: 0x000102 (looks as protected)\n"
                "Locked to level 3 - MOVC restricted, programming, reading\n"
                "\tand external execution disabled\n"
                "Can't continue\n"
                "a locked chip hides its signature: -e erases it and clears the lock (the "
                "program is lost)\n" +
                Released());
  EXPECT_EQ(next.status, 30);
  EXPECT_EQ(next.err, ReleaseTrace());
  const RunResult erase = Run({"-e"});
  EXPECT_EQ(AfterCommand(erase.out),
            Opened() +
                "Device connected, but not recognised, ID: 0x000102 (looks as protected)\n"
                "Locked to level 3 - MOVC restricted, programming, reading\n"
                "\tand external execution disabled\n"
                "Device erased\n" +
                Connected() + Released());
  EXPECT_EQ(erase.status, 0);
  EXPECT_EQ(StateValue(ChipState(), "lock"), "0");
}

// A verify failure is a run error after the chip was switched on: RST is
// still released and the lines handed back.
TEST_P(TransportContract, AVerifyFailureReleasesTheChip) {
  const Bytes image = Image(64);
  Bytes held = Memory(image);
  held[0x10] ^= 0x01;
  Board(FlashRows(held));
  const RunResult run = Run({"-v", HexFile(image)});
  char shown[48];
  snprintf(shown, sizeof shown, "\t0x0010: expected %02X, read %02X\n", image[0x10], held[0x10]);
  EXPECT_EQ(AfterCommand(run.out), Opened() + Connected() +
                                       "Verifying CODE memory\n done\nfailed, 1 error \n" + shown +
                                       Released());
  EXPECT_EQ(run.status, 10);
  EXPECT_EQ(run.err, ReleaseTrace());
}

// SIGTERM mid-write releases RST and the lines, ends with 143, and the chip
// keeps what was written before it and nothing after; the next run finds the
// transport in step.
TEST_P(TransportContract, ASignalMidWriteReleasesTheChip) {
  SKIP_ON_WINDOWS_TARGET("POSIX signals");
  const TransportRow& row = Row();
  Board("", row.slow_crystal_khz);
  const Bytes image = Image(8192);
  bool sent = false;
  const RunResult run =
      Run({"-w", HexFile(image)}, row.slow, [&](pid_t pid, const std::string& out) {
        if (!sent && out.find("Programming CODE memory\n.") != std::string::npos) {
          kill(pid, SIGTERM);
          sent = true;
        }
      });
  ASSERT_TRUE(sent) << "the run ended before the signal\n" << run.out;
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_TRUE(EndsWith(
      AfterCommand(run.out),
      "\nInterrupted\nThe chip may be partly written: program it again, with -e\n" + Released()))
      << run.out;
  EXPECT_EQ(run.err, ReleaseTrace());
  const RunResult next = Run({}, row.slow);
  EXPECT_EQ(AfterCommand(next.out), Opened() + Connected() + Released()) << next.err;
  EXPECT_EQ(next.status, 0);
  const Bytes flash = ChipFlash();
  size_t written = 0;
  while (written < image.size() && flash[written] == image[written]) ++written;
  EXPECT_GE(written, 512u) << "the chip does not hold the bytes written before the signal";
  EXPECT_LT(written, image.size()) << "the write went on after the signal";
  EXPECT_EQ(Bytes(flash.begin() + written + 1, flash.end()),
            Bytes(flash.size() - written - 1, 0xFF))
      << "a byte after the stop was written";
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportContract, testing::ValuesIn(transports), RowName);
INSTANTIATE_TEST_SUITE_P(Transports, TransportFaults,
                         testing::Combine(testing::ValuesIn(transports),
                                          testing::ValuesIn(busy_answers)),
                         RowAndBusyName);

}  // namespace
