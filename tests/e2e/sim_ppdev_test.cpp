// kestrel's ppdev backend end to end: /dev/parport0 is served by the preload
// shim from a simulated target kept in a state file. The runs go without
// --sim, so each first makes sure that no real port can be reached.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/support/no_port.h"

namespace {

class SimPpdev : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_TARGET("ppdev and the preload shim");
    SkipUnlessNoPort();
  }
};

const char shim_path[] = KESTREL_BINARY_DIR "/kestrel_ppdev_shim.so";

RunOptions ShimOptions(const TempDir& dir) {
  RunOptions options;
  options.dir = dir.path();
  options.env = {
      std::string("LD_PRELOAD=") + shim_path,
      "KESTREL_PPDEV_SIM=" + dir.file("board.sim"),
      // The sanitizer build wants its runtime first; the shim comes before it.
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  return options;
}

RunResult RunOnShim(const TempDir& dir, std::vector<std::string> args) {
  args.push_back("--port=/dev/parport0");
  return RunKestrel(args, ShimOptions(dir));
}

TEST_F(SimPpdev, ConnectsThroughTheDeviceNode) {
  TempDir dir;
  const RunResult run = RunOnShim(dir, {"+89S52"});
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89S52 detected\nNot locked\nReset pin released\n")
      << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(ReadFile(dir.file("board.sim")).find("chip = 89S52\ncable = nudap\n"),
            std::string::npos);
}

TEST_F(SimPpdev, FindsTheDeviceFromTheBaseAddress) {
  TempDir dir;
  RunOptions options = ShimOptions(dir);
  options.env.push_back("KESTREL_PPDEV_BASE=888");  // 0x378, LPT1
  const RunResult run = RunKestrel({"+89S52", "-p1"}, options);
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89S52 detected\nNot locked\nReset pin released\n")
      << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(FileExists(dir.file("board.sim"))) << "the run went through the shim's device";
}

// The trace says which backend was chosen and why, and how fast its writes
// are; the measured time is the shim's port_ns of real time and a little.
TEST_F(SimPpdev, TraceTellsTheBackendAndItsWriteTime) {
  TempDir dir;
  RunOptions options = ShimOptions(dir);
  options.env.push_back("KESTREL_PPDEV_BASE=888");
  const RunResult run = RunKestrel({"+89S52", "-p1", "-%"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex("\t% LPT port: ppdev device /dev/parport0, whose port has the base "
                          "0x378\n\t% LPT modes 0x3: data direction bit present\n"
                          "\t% LPT data writes measured at [0-9]+ cycles per 1mS \\(([0-9]+) ns "
                          "each\\)\n")))
      << run.out;
  const RunResult named = RunOnShim(dir, {"+89S52", "-%"});
  EXPECT_NE(named.out.find("\t% LPT port: ppdev device /dev/parport0, named with --port\n"),
            std::string::npos)
      << named.out;
}

// The shim's /proc lists one port, at 0x378; the default LPT2 is not it.
TEST_F(SimPpdev, NoPortAtTheBaseNamesThePortThatExists) {
  TempDir dir;
  RunOptions options = ShimOptions(dir);
  options.env.push_back("KESTREL_PPDEV_BASE=888");
  const RunResult run = RunKestrel({"+89S52"}, options);
  EXPECT_TRUE(std::regex_match(
      AfterCommand(run.out),
      std::regex("No LPT port at 0x278: no /dev/parport device has this base address, and "
                 "direct port I/O was refused \\([^)]+\\)\\.\n"
                 "The kernel lists these parallel ports:\n"
                 "  parport0 at 0x378: use -p1 or --port=/dev/parport0\n"
                 "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, "
                 "--arduino for an Arduino running ArduinoISP, --gpio or --spidev "
                 "for a board's GPIO lines or SPI \\(kestrel --help tells how\\)\\.\n"
                 "Use --sim to run against a simulated target\\.\n")))
      << run.out;
  EXPECT_EQ(run.status, 70);
}

// -az needs a port that can float its data lines: the shim's has
// PARPORT_MODE_TRISTATE unless the state file says no-direction-bit.
TEST_F(SimPpdev, WritesAndVerifiesTheChipWithFloatingOutputs) {
  TempDir dir;
  WriteFile(dir.file("prog.hex"), ":0400000002000102F7\n:00000001FF\n");
  const RunResult run = RunOnShim(dir, {"+89S52", "-ew", "prog.hex", "-v", "-az"});
  EXPECT_NE(
      run.out.find("Verifying CODE memory\n done\n passed\nReset pin released\nAdapter disabled\n"),
      std::string::npos)
      << run.out << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(ReadFile(dir.file("board.sim")).find("\n0000: 02 00 01 02 FF"), std::string::npos);
}

// Runs on one state file through the shim take turns as the program's own
// simulated runs do: three at once leave all three writes in the chip.
TEST_F(SimPpdev, RunsOnOneStateFileTakeTurns) {
  TempDir dir;
  std::string script;
  // Byte n at address n, in a file of its own for each run.
  const char* const records[] = {":0100010001FD\n", ":0100020002FB\n", ":0100030003F9\n"};
  for (const char* part : {"1", "2", "3"}) {
    WriteFile(dir.file(std::string("p") + part + ".hex"),
              records[part[0] - '1'] + std::string(":00000001FF\n"));
    script += "\"$0\" +89S52 -w p" + std::string(part) + ".hex --port=/dev/parport0 >" + part +
              ".out 2>&1 & ";
  }
  script += "wait";
  RunOptions options = ShimOptions(dir);
  const RunResult run = RunProgram({"/bin/sh", "-c", script, KESTREL_BINARY}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string state = ReadFile(dir.file("board.sim"));
  EXPECT_NE(state.find("\n0000: FF 01 02 03 FF"), std::string::npos)
      << state << ReadFile(dir.file("1.out")) << ReadFile(dir.file("2.out"))
      << ReadFile(dir.file("3.out"));
}

TEST_F(SimPpdev, ControlPinsReachTheCable) {
  TempDir dir;
  WriteFile(dir.file("board.sim"), "cable = byteblaster-ii\n");
  const RunResult run = RunOnShim(dir, {"+89S52", "-ab"});
  EXPECT_EQ(AfterCommand(run.out),
            "Device connected, 89S52 detected\nNot locked\nReset pin released\nAdapter disabled\n")
      << run.err;
  EXPECT_EQ(run.status, 0);
}

// The kernel's PPDATADIR succeeds on this port too; only its modes tell that
// it cannot float its data lines. The refusal comes before the adapter is on.
TEST_F(SimPpdev, PortWithoutDirectionBitRefusesMinusAz) {
  TempDir dir;
  WriteFile(dir.file("board.sim"), "fault = no-direction-bit\n");
  const RunResult run = RunOnShim(dir, {"+89S52", "-az"});
  EXPECT_EQ(AfterCommand(run.out), "Can't control LPT data direction bit (required for -AZ)\n");
  EXPECT_EQ(run.status, 70);
}

// ---------------------------------------------------------------------------
// The shim as any ppdev program sees it: loaded into this process, and called
// through its own open and ioctl.

class ShimLibrary {
 public:
  ShimLibrary() : handle_(dlopen(shim_path, RTLD_NOW | RTLD_LOCAL)) {}
  ~ShimLibrary() {
    if (handle_) dlclose(handle_);
  }
  ShimLibrary(const ShimLibrary&) = delete;
  ShimLibrary& operator=(const ShimLibrary&) = delete;
  bool loaded() const { return handle_ != nullptr; }
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

// A master of the wires-only cable that waits with sleeps, as ppdev
// programmers commonly do: MOSI D5, SCK D6, RST D4, MISO on ACK.
class SleepingMaster {
 public:
  explicit SleepingMaster(const ShimLibrary& shim)
      : open_(shim.function<int (*)(const char*, int, ...)>("open")),
        ioctl_(shim.function<int (*)(int, unsigned long, ...)>("ioctl")),
        close_(shim.function<int (*)(int)>("close")) {}

  bool Open() {
    fd_ = open_("/dev/parport0", O_RDWR);
    return fd_ >= 0 && ioctl_(fd_, PPCLAIM) == 0;
  }
  void Close() {
    ioctl_(fd_, PPRELEASE);
    close_(fd_);
  }
  void Data(uint8_t value) { ioctl_(fd_, PPWDATA, &value); }
  // RST pulsed low, then high for 100 us before the first SCK edge.
  void Reset() {
    Data(0);
    usleep(100);
    Data(RST);
    usleep(100);
  }
  uint8_t Frame(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Byte(a);
    Byte(b);
    Byte(c);
    return Byte(d);
  }

 private:
  static constexpr uint8_t MOSI = 0x20, SCK = 0x40, RST = 0x10, MISO = 0x40;
  uint8_t Byte(uint8_t out) {
    unsigned in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t mosi = (out >> bit) & 1 ? MOSI : 0;
      Data(RST | mosi);
      Data(RST | mosi | SCK);
      uint8_t status = 0;
      ioctl_(fd_, PPRSTATUS, &status);
      in = in << 1 | ((status & MISO) ? 1 : 0);
    }
    Data(RST);
    return static_cast<uint8_t>(in);
  }

  int (*open_)(const char*, int, ...);
  int (*ioctl_)(int, unsigned long, ...);
  int (*close_)(int);
  int fd_ = -1;
};

// The chip's clock is the real time since the claim: a program that sleeps
// through the chip's write and erase times finds them done, and each access
// takes port_ns of real time.
TEST(SimPpdevShim, RunsInRealTimeForAProgramThatSleeps) {
  SKIP_ON_WINDOWS_TARGET("the ppdev shim itself, which runs no kestrel");
  SkipUnlessNoPort();
  ShimLibrary shim;
  ASSERT_TRUE(shim.loaded()) << dlerror();
  TempDir dir;
  WriteFile(dir.file("board.sim"), "chip = 89S52\nport_ns = 1000\n");
  setenv("KESTREL_PPDEV_SIM", dir.file("board.sim").c_str(), 1);
  SleepingMaster master(shim);
  ASSERT_TRUE(master.Open());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) master.Data(0);
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_GE(ns, 1000 * 1000) << "1000 writes at port_ns 1000";
  master.Reset();
  EXPECT_EQ(master.Frame(0xAC, 0x53, 0x00, 0x00), 0x69) << "programming enable";
  master.Frame(0x40, 0x00, 0x00, 0x12);
  usleep(2000);  // longer than a byte write
  EXPECT_EQ(master.Frame(0x20, 0x00, 0x00, 0x00), 0x12) << "the write is done";
  master.Frame(0xAC, 0x80, 0x00, 0x00);
  usleep(600000);  // longer than the chip erase
  EXPECT_EQ(master.Frame(0x28, 0x00, 0x00, 0x00), 0x1E) << "the chip answers after the erase";
  EXPECT_EQ(master.Frame(0x20, 0x00, 0x00, 0x00), 0xFF) << "the byte is erased";
  master.Close();
  unsetenv("KESTREL_PPDEV_SIM");
}

// Each open wrapper reaches its own function of the C library: __open_2
// refuses O_CREAT, so an open64 that reached it would end the process.
TEST(SimPpdevShim, EachOpenWrapperReachesItsOwnFunction) {
  SKIP_ON_WINDOWS_TARGET("the ppdev shim itself, which runs no kestrel");
  ShimLibrary shim;
  ASSERT_TRUE(shim.loaded()) << dlerror();
  TempDir dir;
  WriteFile(dir.file("old"), "x");
  const auto open_2 = shim.function<int (*)(const char*, int)>("__open_2");
  const auto open64 = shim.function<int (*)(const char*, int, ...)>("open64");
  const std::string old_file = dir.file("old"), new_file = dir.file("new");
  EXPECT_EXIT(
      {
        const bool opened = open_2(old_file.c_str(), O_RDONLY) >= 0;
        const bool created = open64(new_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0;
        exit(opened && created ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Under the shim no run reaches the machine's ports: the port I/O
// permissions are refused, so a base that matches no device ends with the
// no-port message instead of direct I/O.
TEST(SimPpdevShim, RefusesPortIoPermissions) {
  SKIP_ON_WINDOWS_TARGET("the ppdev shim itself, which runs no kestrel");
  ShimLibrary shim;
  ASSERT_TRUE(shim.loaded()) << dlerror();
  const auto ioperm_of_shim = shim.function<int (*)(unsigned long, unsigned long, int)>("ioperm");
  const auto iopl_of_shim = shim.function<int (*)(int)>("iopl");
  ASSERT_NE(ioperm_of_shim, nullptr);
  ASSERT_NE(iopl_of_shim, nullptr);
  errno = 0;
  EXPECT_EQ(ioperm_of_shim(0x278, 3, 1), -1);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_EQ(iopl_of_shim(3), -1);
  EXPECT_EQ(errno, EPERM);
}

// A state file that the shim cannot use (none named, no name, a folder, a
// device without end, a folder that does not exist) ends the run with a
// non-zero status instead of a run whose state is lost, or one on a real port.
TEST(SimPpdevShim, AnUnusableStateFileFailsTheRun) {
  SKIP_ON_WINDOWS_TARGET("the ppdev shim itself");
  SkipUnlessNoPort();
  for (const std::string setting :
       {"KESTREL_PPDEV_SIM", "KESTREL_PPDEV_SIM=", "KESTREL_PPDEV_SIM=.",
        "KESTREL_PPDEV_SIM=/dev/zero", "KESTREL_PPDEV_SIM=missing/board.sim"}) {
    SCOPED_TRACE(setting);
    TempDir dir;
    RunOptions options = ShimOptions(dir);
    options.env[1] = setting;  // without '=': not set
    const RunResult run = RunKestrel({"+89S52", "--port=/dev/parport0"}, options);
    EXPECT_NE(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.rfind("ppdev shim: ", 0), 0u) << run.err;
  }
}

}  // namespace
