// The ppdev backend through a fake ioctl, the lookup of the ppdev node from
// the base address in a fake /proc tree, and the choice of the backend.
#include "platform/port.h"

#include <gtest/gtest.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/messages.h"
#include "platform/ppdev.h"
#include "tests/support/child_process.h"
#include "tests/support/lpt_seam.h"
#include "tests/support/no_port.h"
#include "tests/support/run_error.h"
#include "transport/lpt/lpttransport.h"

using Seam = LptTransportSeam;

// A parallel port behind the fake ioctl. The calls are logged in order, a run
// of equal writes once with its count ("WDATA 00 x1024").
static std::vector<std::string> calls;
static int last_repeats = 0;
static unsigned long failing_request = 0;  // answered with EIO
static unsigned port_modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
static bool report_release = false;  // PPRELEASE says so on standard output
static unsigned char port_data = 0, port_status = 0x78, port_control = 0;

static void Log(const char* text) {
  static std::string last;
  if (!calls.empty() && last == text && text[0] == 'W') {
    calls.back() = last + " x" + std::to_string(++last_repeats);
    return;
  }
  last = text;
  last_repeats = 1;
  calls.push_back(text);
}

static int FakeIoctl(int, unsigned long request, void* arg) {
  unsigned char* byte = static_cast<unsigned char*>(arg);
  char text[32];
  if (request == failing_request) {
    errno = EIO;
    return -1;
  }
  switch (request) {
    case PPCLAIM:
      snprintf(text, sizeof text, "CLAIM");
      break;
    case PPRELEASE:
      snprintf(text, sizeof text, "RELEASE");
      if (report_release) fputs("port released\n", stdout);
      break;
    case PPRDATA:
      *byte = port_data;
      snprintf(text, sizeof text, "RDATA");
      break;
    case PPWDATA:
      port_data = *byte;
      snprintf(text, sizeof text, "WDATA %02X", *byte);
      break;
    case PPRSTATUS:
      *byte = port_status;
      snprintf(text, sizeof text, "RSTATUS");
      break;
    case PPRCONTROL:
      *byte = port_control;
      snprintf(text, sizeof text, "RCONTROL");
      break;
    case PPWCONTROL:
      port_control = *byte;
      snprintf(text, sizeof text, "WCONTROL %02X", *byte);
      break;
    case PPDATADIR:
      snprintf(text, sizeof text, "DATADIR %d", *static_cast<int*>(arg));
      break;
    case PPGETMODES:
      *static_cast<unsigned*>(arg) = port_modes;
      snprintf(text, sizeof text, "GETMODES");
      break;
    default:
      snprintf(text, sizeof text, "? %lx", request);
      break;
  }
  Log(text);
  return 0;
}

using Calls = std::vector<std::string>;

class Ppdev : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    failing_request = 0;
    port_modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
    report_release = false;
    port_data = port_control = 0;
    port_status = 0x78;
  }
  // The node opened through the fake ioctl.
  static std::unique_ptr<Port> Open(const std::string& node, unsigned base) {
    return PpdevOpen(node.c_str(), base, FakeIoctl);
  }
  // A fake /proc/sys/dev/parport entry.
  void AddPort(const std::string& name, const char* base_addr) {
    mkdir((dir_ + "/" + name).c_str(), 0755);
    if (base_addr) std::ofstream(dir_ + "/" + name + "/base-addr") << base_addr;
  }
  // A fake ppdev node: any file that opens for reading and writing.
  std::string Node(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path).put('\n');
    return path;
  }
  Scratch scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(Ppdev, RegistersMapToTheirIoctls) {
  const auto port = Open(Node("parport0"), 0x378);
  port_status = 0x5F;
  port->Write(0x378, 0xA5);
  EXPECT_EQ(port->Read(0x378), 0xA5);
  EXPECT_EQ(port->Read(0x379), 0x5F);
  port->Write(0x37A, 0x0B);
  EXPECT_EQ(port->Read(0x37A), 0x0B);
  const uint8_t pattern[3] = {1, 2, 3};
  port->WriteBuffer(0x378, pattern, 3);
  port->Close();
  EXPECT_EQ(calls,
            (Calls{"CLAIM", "GETMODES", "WDATA A5", "RDATA", "RSTATUS", "DATADIR 0", "WCONTROL 0B",
                   "RCONTROL", "WDATA 01", "WDATA 02", "WDATA 03", "RELEASE"}));
}

TEST_F(Ppdev, DirectionBitGoesThroughDatadirAndReadsBackFromItsShadow) {
  const auto port = Open(Node("parport0"), 0x278);
  const auto lpt = Seam::Bare(*port, 0x278);
  EXPECT_TRUE(Seam::OutputsOn(*lpt));
  EXPECT_TRUE(Seam::OutputsOff(*lpt));
  EXPECT_EQ(port_control & 0x20, 0);  // never passed through PPWCONTROL
  port->Write(0x27A, 0x24);           // the direction unchanged: no PPDATADIR
  EXPECT_EQ(calls, (Calls{"CLAIM", "GETMODES", "RCONTROL", "DATADIR 0", "WCONTROL 00", "RCONTROL",
                          "RCONTROL", "DATADIR 1", "WCONTROL 00", "RCONTROL", "WCONTROL 04"}));
  EXPECT_EQ(port->Read(0x27A), 0x24);
}

// The kernel's PPDATADIR succeeds on every port: only the port's modes tell
// whether it can float its data lines.
TEST_F(Ppdev, PortWithoutTristateModeReadsTheDirectionBitAsZero) {
  port_modes = PARPORT_MODE_PCSPP | PARPORT_MODE_EPP;
  const auto port = Open(Node("parport0"), 0x278);
  const auto lpt = Seam::Bare(*port, 0x278);
  EXPECT_TRUE(Seam::OutputsOn(*lpt));
  EXPECT_FALSE(Seam::OutputsOff(*lpt));
  EXPECT_EQ(calls, (Calls{"CLAIM", "GETMODES", "RCONTROL", "WCONTROL 00", "RCONTROL", "RCONTROL",
                          "WCONTROL 00", "RCONTROL"}));
}

TEST_F(Ppdev, FailingIoctlEndsTheRunNamingTheDevice) {
  const std::string node = Node("parport0");
  struct Row {
    unsigned long request;
    const char* name;
    void (*access)(Port& port);
  };
  static const Row rows[] = {
      {PPCLAIM, "PPCLAIM", [](Port&) {}},
      {PPGETMODES, "PPGETMODES", [](Port&) {}},
      {PPDATADIR, "PPDATADIR", [](Port& port) { port.Write(0x27A, 0x20); }},
      {PPWDATA, "PPWDATA", [](Port& port) { port.Write(0x278, 0); }},
      {PPRSTATUS, "PPRSTATUS", [](Port& port) { port.Read(0x279); }},
      {PPWCONTROL, "PPWCONTROL", [](Port& port) { port.Write(0x27A, 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    failing_request = row.request;
    EXPECT_RUN_ERROR(
        row.access(*Open(node, 0x278)), 70,
        testing::StrEq("LPT device " + node + ": " + row.name + " failed: Input/output error\n"));
  }
}

// The end of the run can only note a release that fails; a second close does
// nothing.
TEST_F(Ppdev, CloseReleasesThePortOnce) {
  const std::string node = Node("parport0");
  const auto port = Open(node, 0x278);
  report_release = true;
  testing::internal::CaptureStdout();
  port->Close();
  port->Close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "port released\n");
  EXPECT_EQ(calls, (Calls{"CLAIM", "GETMODES", "RELEASE"}));
  const auto failing = Open(node, 0x278);
  failing_request = PPRELEASE;
  testing::internal::CaptureStdout();
  failing->Close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "LPT device " + node + ": PPRELEASE failed: Input/output error\n");
}

TEST_F(Ppdev, NodeThatCannotBeOpenedSaysWhatToDo) {
  const std::string missing = dir_ + "/parport9";
  EXPECT_RUN_ERROR(Open(missing, 0x278), 70,
                   testing::StrEq("Can't open LPT device " + missing +
                                  ": No such file or directory\nThe device node does not exist: "
                                  "load the parport_pc and ppdev kernel modules.\n"));
  const std::string locked = Node("parport1");
  chmod(locked.c_str(), 0);
  // As root the test takes the identity of nobody, which may not open it.
  const Outcome refused = InChild([&] {
    (void)!setuid(65534);
    Open(locked, 0x278);
  });
  EXPECT_EQ(refused.status, 70);
  EXPECT_EQ(refused.out, "Can't open LPT device " + locked +
                             ": Permission denied\nJoin the lp group or run as root.\n");
  EXPECT_RUN_ERROR(Open(dir_, 0x278), 70,
                   testing::StrEq("Can't open LPT device " + dir_ + ": Is a directory\n"));
}

TEST_F(Ppdev, NodeIsFoundFromTheBaseAddress) {
  AddPort("parport0", "888\t1912\n");
  AddPort("parport1", "632\t1656\n");
  AddPort("parport2", nullptr);   // no base-addr
  AddPort("parport12", "632\n");  // a second port with the same base: the lower number wins
  AddPort("default", "632\n");
  AddPort("parportx", "632\n");
  EXPECT_EQ(FindParportDevice(0x378, dir_.c_str(), "/dev/parport"), "/dev/parport0");
  EXPECT_EQ(FindParportDevice(0x278, dir_.c_str(), "/dev/parport"), "/dev/parport1");
  EXPECT_EQ(FindParportDevice(0x3BC, dir_.c_str(), "/dev/parport"), "");
  EXPECT_EQ(FindParportDevice(0x278, (dir_ + "/none").c_str(), "/dev/parport"), "");
}

// The open times the port's writes in runs of the byte it holds.
TEST_F(Ppdev, OpenMeasuresTheWriteRate) {
  OpenedPort opened = PortOpened(Open(Node("parport0"), 0x278), 0x278);
  EXPECT_EQ(calls, (Calls{"CLAIM", "GETMODES", "RDATA", "WDATA 00 x1024"}));
  EXPECT_GT(opened.measured_cycles_per_ms, 0u);
  opened.port->Close();
}

// Which node the open chose shows in the error of the system's ioctl, which
// a plain file refuses.
TEST_F(Ppdev, OpenUsesTheNodeOfTheBase) {
  // Were the node not found, the open would go on to direct port I/O at the
  // base.
  SkipUnlessNoPort();
  AddPort("parport3", "632\n");
  const std::string node = Node("dev-parport3");
  EXPECT_RUN_ERROR(OpenPortFrom({}, 0x278, dir_.c_str(), (dir_ + "/dev-parport").c_str()), 70,
                   testing::StartsWith("LPT device " + node + ": PPCLAIM failed: "));
}

TEST_F(Ppdev, NamedNodeWinsOverTheLookup) {
  AddPort("parport0", "632\n");
  Node("dev-parport0");
  const std::string node = Node("mine");
  PortChoice choice;
  choice.device = node.c_str();
  EXPECT_RUN_ERROR(OpenPortFrom(choice, 0x278, dir_.c_str(), (dir_ + "/dev-parport").c_str()), 70,
                   testing::StartsWith("LPT device " + node + ": PPCLAIM failed: "));
}

// The message names every port that the kernel lists, with the switches that
// select it.
TEST_F(Ppdev, NoPortAtTheBaseNamesThePortsThatExist) {
  // Direct port I/O is tried at the base: ioperm covers the whole 16-bit
  // range, so where it is allowed this would reach whatever lies there.
  SkipUnlessNoPort();
  AddPort("parport0", "888\n");
  AddPort("parport1", "53248\t53256\n");
  AddPort("parport2", "224\n");
  EXPECT_RUN_ERROR(
      OpenPortFrom({}, 0x5000, dir_.c_str(), "/dev/parport"), 70,
      testing::MatchesRegex(
          "^No LPT port at 0x5000: no /dev/parport device has this base address, and direct "
          "port I/O was refused \\([A-Za-z ]+\\)\\.\n"
          "The kernel lists these parallel ports:\n"
          "  parport0 at 0x378: use -p1 or --port=/dev/parport0\n"
          "  parport1 at 0xD000: use -pD000 or --port=/dev/parport1\n"
          "  parport2 at 0xE0: use --port=/dev/parport2\n"
          "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, "
          "--arduino for an Arduino running ArduinoISP, --gpio or --spidev for a "
          "board's GPIO lines or SPI \\(kestrel --help tells how\\)\\.\n"
          "Use --sim to run against a simulated target\\.\n$"));
  EXPECT_RUN_ERROR(
      OpenPortFrom({}, 0x278, (dir_ + "/none").c_str(), "/dev/parport"), 70,
      testing::MatchesRegex(
          "^No LPT port at 0x278: no /dev/parport device has this base address, and direct "
          "port I/O was refused \\([A-Za-z ]+\\)\\.\n"
          "The kernel lists no parallel port: load the parport_pc and ppdev kernel modules, "
          "join the lp group, or run as root\\.\n"
          "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, "
          "--arduino for an Arduino running ArduinoISP, --gpio or --spidev for a "
          "board's GPIO lines or SPI \\(kestrel --help tells how\\)\\.\n"
          "Use --sim to run against a simulated target\\.\n$"));
}
