// --arduino: kestrel against the real ArduinoISP sketch, built from Debian's
// package and run on a simulated Uno (tools/arduinoisp) with the simulated
// chip on its ISP pins, for what is the Arduino's own (the transport
// contract suite runs the rest on it); and against a small stand-in on a
// pseudo-terminal for what the sketch cannot show (a board unplugged, a
// sketch that answers wrongly or not at all).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/e2e/arduino_support.h"
#include "tests/e2e/chip_support.h"

namespace {

using chip::Bytes;

// The output without its closing result line, whose times vary.
std::string WithoutResult(const std::string& out) {
  const size_t at = out.rfind("Result: ");
  return at == std::string::npos ? out : out.substr(0, at);
}

using arduino::LongRun;
using arduino::PortName;
using arduino::Sketch;
using arduino::Uno;

class ArduinoSketch : public testing::Test {
 protected:
  void Start(const std::string& state, unsigned baud = 19200) {
    std::string why;
    const std::string elf = Sketch(baud, &why);
    if (elf.empty()) GTEST_SKIP() << why;
    WriteFile(state_file_, state);
    uno_ = std::make_unique<Uno>(elf, state_file_, line_);
    ASSERT_TRUE(uno_->Running()) << "the simulated Uno did not start";
  }
  RunResult Run(std::vector<std::string> args) { return RunKestrel(args, LongRun()); }
  // What the chip holds once the board has been stopped.
  Bytes ChipFlash() {
    uno_->Stop();
    return chip::Flash(ReadFile(state_file_));
  }
  std::string Port(unsigned baud = 19200) const {
    return "--arduino=" + port_ + (baud == 19200 ? "" : ":" + std::to_string(baud));
  }

  TempDir dir_;
  const std::string state_file_ = dir_.file("chip.txt");
  const std::string line_ = dir_.file("ttyACM0");
  const PortName port_name_{line_};
  const std::string port_ = port_name_.Name();
  std::unique_ptr<Uno> uno_;
};

TEST_F(ArduinoSketch, ProgramsAndVerifiesTheExampleThenVerifiesItAgain) {
  Start("chip = 89S52\n");
  if (IsSkipped()) return;
  const std::string blink = std::string(KESTREL_SOURCE_DIR) + "/examples/blink/blink.hex";
  const RunResult first = Run({"+89S52", Port(), "-evw", blink});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(WithoutResult(AfterCommand(first.out)),
            "ArduinoISP 1.18 on " + port_ +
                " at 19200 baud\n"
                "Device connected, 89S52 detected\nNot locked\nDevice erased\n"
                "Device connected, 89S52 detected\nNot locked\n"
                "Programming CODE memory\n done\nVerifying CODE memory\n done\n passed\n"
                "Reset pin released\n");
  const RunResult second = Run({"+89S52", Port(), "-v", blink});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(EndsWith(WithoutResult(second.out),
                       "Verifying CODE memory\n done\n passed\nReset pin released\n"))
      << second.out;
}

// A write with -v is checked by the verify pass rather than byte by byte:
// a cell that cannot be programmed is found there, and the run ends with 10.
TEST_F(ArduinoSketch, AWriteWithVerifyFindsABadCellInTheVerifyPass) {
  Start("chip = 89S52\nfault = bad-cell 0010\n");
  if (IsSkipped()) return;
  WriteFile(dir_.file("image.hex"), chip::Hex(chip::Image(600)));
  const RunResult run = Run({"+89S52", Port(), "-o12000", "-evw", dir_.file("image.hex")});
  EXPECT_EQ(run.status, 10) << run.out;
  EXPECT_TRUE(EndsWith(WithoutResult(run.out),
                       " done\nfailed, 1 error \n"
                       "\t0x0010: expected 10, read FF\n"
                       "Reset pin released\n"))
      << run.out;
}

TEST_F(ArduinoSketch, NoChipBehindTheBoardIsTheNoAnswerPath) {
  Start("chip = none\n");
  if (IsSkipped()) return;
  const RunResult run = Run({"+89S52", Port(), "-e"});
  EXPECT_EQ(run.status, 30) << run.out;
  EXPECT_NE(run.out.find("No chip answers: the signature reads all ones. Check the wiring (Uno "
                         "D10 to RST, D11 to MOSI, D12 to MISO, D13 to SCK, and GND)"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(EndsWith(WithoutResult(run.out), "Can't continue\nReset pin released\n")) << run.out;
}

// A board whose sketch runs at another rate never gets in step.
TEST_F(ArduinoSketch, AnotherRateGetsNoAnswer) {
  Start("chip = 89S52\n");
  if (IsSkipped()) return;
  const RunResult run = Run({"+89S52", Port(115200)});
  EXPECT_EQ(run.status, 70) << run.out;
  EXPECT_TRUE(EndsWith(run.out, "no answer from an ArduinoISP on " + port_ +
                                    ": is the ArduinoISP sketch loaded? is this the right "
                                    "port?\n"))
      << run.out;
}

// ---------------------------------------------------------------------------
// A stand-in board on a pseudo-terminal: it answers STK500 as the sketch
// does, with a chip behind it that holds what is written, until its fault
// strikes.

enum class Fault { none, silent, other_sign_on, unplugged_after_writes };

class StandIn {
 public:
  explicit StandIn(Fault fault) : fault_(fault) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master_);
    unlockpt(master_);
    slave_name_ = ptsname(master_);
    // Held open here, so that the line stays up when kestrel closes it.
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandIn() {
    stop_ = true;
    thread_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  const std::string& Port() const { return slave_name_; }
  int Writes() const { return writes_; }

 private:
  bool Get(uint8_t* byte) {
    while (!stop_ && master_ >= 0) {
      pollfd ready = {.fd = master_, .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, 20) > 0 && read(master_, byte, 1) == 1) return true;
    }
    return false;
  }
  void Put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes) static_cast<void>(write(master_, &byte, 1));
  }
  bool Skip(int n) {
    uint8_t byte;
    for (int i = 0; i < n; ++i) {
      if (!Get(&byte)) return false;
    }
    return true;
  }
  uint8_t Answer(const uint8_t* frame) {
    const unsigned address = (frame[1] << 8 | frame[2]) & 0x1FFF;
    if (frame[0] == 0x40) flash_[address] &= frame[3];
    if (frame[0] == 0x20) return flash_[address];
    if (frame[0] == 0xAC && frame[1] == 0x80) flash_.assign(8192, 0xFF);
    if (frame[0] == 0xAC && frame[1] == 0x53) return 0x69;
    if (frame[0] == 0x28) return frame[1] == 0 ? 0x1E : frame[1] == 1 ? 0x52 : 0x06;
    if (frame[0] == 0x24) return 0x00;
    return 0xFF;
  }
  void Serve() {
    uint8_t command;
    while (Get(&command)) {
      if (fault_ == Fault::silent) continue;
      switch (command) {
        case 0x31:
          if (!Skip(1)) return;
          if (fault_ == Fault::other_sign_on) {
            Put({0x14, 'S', 'T', 'K', '5', '0', '0', '_', 0x10});
          } else {
            Put({0x14, 'A', 'V', 'R', ' ', 'I', 'S', 'P', 0x10});
          }
          break;
        case 0x41: {
          uint8_t parameter = 0;
          if (!Get(&parameter) || !Skip(1)) return;
          Put({0x14, uint8_t(parameter == 0x81 ? 1 : 18), 0x10});
          break;
        }
        case 0x42:
          if (!Skip(21)) return;
          Put({0x14, 0x10});
          break;
        case 0x45:
          if (!Skip(6)) return;
          Put({0x14, 0x10});
          break;
        case 0x56: {
          uint8_t frame[5];
          for (uint8_t& byte : frame) {
            if (!Get(&byte)) return;
          }
          if (frame[0] == 0x40 && ++writes_ == 100 && fault_ == Fault::unplugged_after_writes) {
            // The line goes down on both sides, as a USB port does.
            close(master_);
            close(slave_);
            master_ = slave_ = -1;
            return;
          }
          Put({0x14, Answer(frame), 0x10});
          break;
        }
        default:  // sync, enter and leave programming mode
          if (!Skip(1)) return;
          Put({0x14, 0x10});
      }
    }
  }

  const Fault fault_;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> writes_{0};
  Bytes flash_ = Bytes(8192, 0xFF);
};

TEST(ArduinoStandIn, APortWithoutTheSketchGetsNoAnswer) {
  StandIn board(Fault::silent);
  const PortName port(board.Port());
  const RunResult run = RunKestrel({"+89S52", "--arduino=" + port.Name(), "-e"});
  EXPECT_EQ(run.status, 70) << run.out;
  EXPECT_EQ(AfterCommand(run.out), "no answer from an ArduinoISP on " + port.Name() +
                                       ": is the ArduinoISP sketch loaded? is this the right "
                                       "port?\n");
}

TEST(ArduinoStandIn, ASketchThatSignsOnOtherwiseIsRefused) {
  StandIn board(Fault::other_sign_on);
  const PortName port(board.Port());
  const RunResult run = RunKestrel({"+89S52", "--arduino=" + port.Name(), "-e"});
  EXPECT_EQ(run.status, 70) << run.out;
  EXPECT_EQ(
      AfterCommand(run.out),
      "The sketch on " + port.Name() +
          " is no ArduinoISP: it signs on with 14 53 54 4B 35 30 30 5F 10, not \"AVR ISP\"\n");
}

// A port that another program holds (and locks, as kestrel does) is refused.
TEST(ArduinoStandIn, APortInUseIsRefused) {
  SKIP_ON_WINDOWS_TARGET("the lock of a Linux device node");
  StandIn board(Fault::none);
  const int holder = open(board.Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const RunResult run = RunKestrel({"+89S52", "--arduino=" + board.Port()});
  close(holder);
  EXPECT_EQ(run.status, 70) << run.out;
  EXPECT_EQ(AfterCommand(run.out),
            "Can't open serial port " + board.Port() + ": in use by another program\n");
}

// The board goes in the middle of the writes: the run ends with 70, tells
// no release, and no byte is told as written.
TEST(ArduinoStandIn, ABoardUnpluggedMidRunEndsWith70) {
  SKIP_ON_WINDOWS_TARGET("the hang-up of a pseudo-terminal");
  StandIn board(Fault::unplugged_after_writes);
  TempDir dir;
  WriteFile(dir.file("image.hex"), chip::Hex(chip::Image(2048)));
  const RunResult run =
      RunKestrel({"+89S52", "--arduino=" + board.Port(), "-o12000", "-ew", dir.file("image.hex")});
  EXPECT_EQ(run.status, 70) << run.out;
  // The next read or write finds the line gone, whichever comes first.
  const std::string gone = "Serial port " + board.Port() + ": ";
  EXPECT_TRUE(run.out.find(gone + "read failed: Input/output error\n") != std::string::npos ||
              run.out.find(gone + "write failed: Input/output error\n") != std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find(" done"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Reset pin released"), std::string::npos) << run.out;
}

// What the command line refuses before any port is opened.
TEST(ArduinoOption, RefusedSettings) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--arduino=/dev/ttyACM0:1234"},
       "--arduino=/dev/ttyACM0:1234: no serial rate of 1234 baud (19200, the sketch's own, "
       "115200, ...)\n"},
      {{"--arduino="}, "--arduino=: give the serial port of the Arduino: --arduino=PORT[:BAUD]\n"},
      {{"--arduino=/dev/ttyACM0", "-o2MHz"},
       "--arduino: the ArduinoISP sketch clocks SCK at 125 kHz, which needs a crystal above "
       "2000 kHz (-o gives 2000 kHz)\n"},
      {{"--arduino=/dev/ttyACM0", "-ar"},
       "--arduino can't be used with -ar: the ArduinoISP sketch drives RST itself\n"},
      {{"--arduino=/dev/ttyACM0", "-ab"},
       "--arduino can't be used with the switches of the LPT port (-a other than -ar, -p, "
       "--port, --sim)\n"},
      {{"--arduino=/dev/ttyACM0", "--page-write"},
       "--arduino can't be used with --page-write: the ArduinoISP sketch takes one 4-byte "
       "command at a time\n"},
      {{"--arduino=/dev/ttyACM0", "--ftdi"},
       "Only one of --gpio, --spidev, --ftdi, --usbasp and --arduino can be given\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"+89S52"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunKestrel(args);
    EXPECT_EQ(run.status, 70) << run.out;
    EXPECT_EQ(AfterCommand(run.out), c.message);
  }
}

TEST(ArduinoOption, PortsThatCannotBeOpened) {
  SKIP_ON_WINDOWS_TARGET("the errors of Linux device nodes");
  TempDir dir;
  WriteFile(dir.file("file"), "");
  const RunResult missing = RunKestrel({"+89S52", "--arduino=" + dir.file("ttyACM9")});
  EXPECT_EQ(missing.status, 70);
  EXPECT_EQ(AfterCommand(missing.out),
            "Can't open serial port " + dir.file("ttyACM9") + ": no such port\n");
  // A by-path name holds colons: it is taken whole, unless a rate follows
  // its last one.
  const std::string by_path = dir.file("pci-0000:00:14.0-usb-0:1:1.0-port0");
  for (const std::string& option : {by_path, by_path + ":115200"}) {
    const RunResult run = RunKestrel({"+89S52", "--arduino=" + option});
    EXPECT_EQ(run.status, 70);
    EXPECT_EQ(AfterCommand(run.out), "Can't open serial port " + by_path + ": no such port\n");
  }
  const RunResult file = RunKestrel({"+89S52", "--arduino=" + dir.file("file")});
  EXPECT_EQ(file.status, 70);
  EXPECT_EQ(AfterCommand(file.out),
            dir.file("file") + " is no serial port: Inappropriate ioctl for device\n");
}

}  // namespace
