// What every preload stand-in does alike, each run through kestrel: the
// ppdev shim (--port), the GPIO shim (--gpio and --spidev) and the stand-in
// libftdi1 (--ftdi). Each case runs only where its stand-in was built and no
// real device of its kind can be reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"
#include "tests/support/no_ftdi.h"
#include "tests/support/no_gpio.h"
#include "tests/support/no_port.h"

using namespace chip;

namespace {

enum Kind { PPDEV, GPIO, FTDI };

struct StandIn {
  const char* name;
  Kind kind;
  const char* library;              // in the build folder
  const char* state_variable;       // names the state file
  std::vector<std::string> option;  // what chooses the transport
  // A stand-in of device nodes: the node in /dev that it serves, one of its
  // kind that it does not serve (empty: it serves them all), and the option
  // that names a node, before and after its path.
  const char* node = "";
  const char* unserved = "";
  const char* node_option[2] = {"", ""};
};

const StandIn stand_ins[] = {
    {.name = "ppdev",
     .kind = PPDEV,
     .library = "kestrel_ppdev_shim.so",
     .state_variable = "KESTREL_PPDEV_SIM",
     .option = {"--port=/dev/parport0"},
     .node = "parport0",
     .node_option = {"--port=", ""}},
    {.name = "gpio",
     .kind = GPIO,
     .library = "kestrel_gpio_shim.so",
     .state_variable = "KESTREL_GPIO_SIM",
     .option = {"--gpio=gpiochip0:11,10,9,25", "-o12000"},
     .node = "gpiochip0",
     .unserved = "gpiochip7",
     .node_option = {"--gpio=", ":11,10,9,25"}},
    {.name = "spidev",
     .kind = GPIO,
     .library = "kestrel_gpio_shim.so",
     .state_variable = "KESTREL_GPIO_SIM",
     .option = {"--spidev=/dev/spidev0.0:gpiochip0:25", "-o12000"},
     .node = "spidev0.0",
     .unserved = "spidev3.1",
     .node_option = {"--spidev=", ":gpiochip0:25"}},
    {.name = "ftdi",
     .kind = FTDI,
     .library = "kestrel_ftdi_shim.so",
     .state_variable = "KESTREL_FTDI_SIM",
     .option = {"--ftdi", "-o12000"}},
};

void PrintTo(const StandIn& stand_in, std::ostream* out) { *out << stand_in.name; }

std::string LibraryPath(const StandIn& stand_in) {
  return std::string(KESTREL_BINARY_DIR) + "/" + stand_in.library;
}

class StandIns : public StandInTest, public testing::WithParamInterface<StandIn> {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_TARGET("the stand-ins are preloaded");
    if (access(LibraryPath(GetParam()).c_str(), R_OK) != 0) {
      GTEST_SKIP() << "This build has no " << GetParam().library;
    }
    switch (GetParam().kind) {
      case PPDEV:
        SkipUnlessNoPort();
        break;
      case GPIO:
        SkipUnlessNoGpio();
        break;
      case FTDI:
        SkipUnlessNoFtdi();
        break;
    }
  }

  RunOptions Options() const {
    RunOptions options;
    options.dir = dir.path();
    options.env = {"LD_PRELOAD=" + LibraryPath(GetParam()),
                   std::string(GetParam().state_variable) + "=" + State(),
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    return options;
  }

  // kestrel +89S52 with the stand-in's transport and the arguments.
  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"+89S52"};
    all.insert(all.end(), GetParam().option.begin(), GetParam().option.end());
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

// A stand-in opens the state file as a run does: while another run holds it,
// the stand-in says so and waits, then serves the chip once it is free.
TEST_P(StandIns, WaitsForAStateFileThatAnotherRunHolds) {
  Board();
  const Bytes image = Image(300);
  const std::string hex = HexFile(image);
  // Not inherited: the run itself must not hold the lock.
  const int held = open(State().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string waiting = State() + " is in use by another run, waiting\n";
  int holder = held;
  RunOptions options = Options();
  // The other run lets go once this one has said that it waits.
  options.on_output = [&](pid_t, const std::string& out) {
    if (holder >= 0 && out.find(waiting) != std::string::npos) {
      close(holder);
      holder = -1;
    }
  };
  const RunResult run = RunKestrel(Args({"-ew", hex}), options);
  if (holder >= 0) close(holder);
  EXPECT_NE(run.out.find(waiting), std::string::npos) << run.out << run.err;
  EXPECT_TRUE(InOrder(run.out, {waiting, "Programming CODE memory\n done\n", released}))
      << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ChipFlash(), Memory(image));
}

// A mount namespace in which the test's folder holds dev/, a /dev of nodes
// that stand for real devices: each of the stand-in's kind is a node of
// another device that would answer if it were opened (/dev/full and the
// like, which know no GPIO, SPI or ppdev request). other/ holds a second
// node of each (the same device under another name) and other/real, a node
// of a device that the kernel's list of drivers (/proc/devices, made up here)
// calls a GPIO chip, spidev and ppdev device. links/ holds links to them.
const char namespace_setup[] = R"(set -e
mkdir -p dev other links
mount -t tmpfs tmpfs dev
for name in null zero full random urandom tty; do : >dev/$name; mount --bind /dev/$name dev/$name; done
Node() { : >"$1"; mount --bind "$2" "$1"; }
Node dev/gpiochip0 /dev/full; Node other/gpiochip0 /dev/full
Node dev/gpiochip7 /dev/random
Node dev/spidev0.0 /dev/zero; Node other/spidev0.0 /dev/zero
Node dev/spidev3.1 /dev/urandom
Node dev/parport0 /dev/null; Node other/parport0 /dev/null
Node other/real /dev/tty
printf 'Character devices:\n  5 gpiochip\n  5 spi\n  5 ppdev\n' >drivers
mount --bind drivers /proc/devices
mount --rbind dev /dev
ln -sf /dev/gpiochip0 /dev/spidev0.0 /dev/parport0 links/
ln -sfn /dev links/dev
exec "$@"
)";

// The way to make the namespace here: as root a mount namespace alone, else
// one in a user namespace of its own; empty where neither is allowed.
std::vector<std::string> NamespaceCommand() {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"unshare", "--mount"},
        std::vector<std::string>{"unshare", "--user", "--map-root-user", "--mount"}}) {
    std::vector<std::string> probe = command;
    probe.insert(probe.end(), {"/bin/sh", "-c",
                               "mount -t tmpfs tmpfs /mnt && : >/mnt/devices && "
                               "mount --bind /mnt/devices /proc/devices"});
    if (HaveProgram("unshare") && RunProgram(probe).status == 0) return command;
  }
  return {};
}

class NodeStandIns : public StandIns {};

// Every spelling of the served node, a link to it and another node of the
// same device reach the stand-in's device; an unserved node of its kind and
// a real device's node are missing, however they are named. Nothing falls
// through to the node in /dev, which would answer its first request with
// "Inappropriate ioctl for device".
TEST_P(NodeStandIns, DecideByTheDeviceThatAPathNamesNotByItsSpelling) {
  const std::vector<std::string> command = NamespaceCommand();
  if (command.empty()) GTEST_SKIP() << "Not run: unshare may not make a mount namespace here";
  const StandIn& stand_in = GetParam();
  const std::string node = stand_in.node;
  std::string up;  // from the test's folder up to /
  for (const char c : dir.path()) up += c == '/' ? "../" : "";
  struct Case {
    std::string path;
    bool served;
  };
  std::vector<Case> cases = {
      {"/dev//" + node, true},       {"/dev/./" + node, true},   {"/dev/../dev/" + node, true},
      {"//dev///" + node, true},     {up + "dev/" + node, true}, {"./links/" + node, true},
      {"./links/dev/" + node, true}, {"./other/" + node, true},  {"./other/real", false},
  };
  if (*stand_in.unserved) {
    cases.push_back({"/dev//" + std::string(stand_in.unserved), false});
    cases.push_back({"/dev/../dev/" + std::string(stand_in.unserved), false});
  }
  const std::string missing = ": No such file or directory\n";
  for (const Case& c : cases) {
    Board();
    RunOptions options = Options();
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), {"/bin/sh", "-c", namespace_setup, "sh"});
    const std::vector<std::string> kestrel = KestrelCommand(
        {"+89S52", stand_in.node_option[0] + c.path + stand_in.node_option[1], "-o12000"});
    argv.insert(argv.end(), kestrel.begin(), kestrel.end());
    const RunResult run = RunProgram(argv, options);
    if (c.served) {
      EXPECT_EQ(AfterCommand(run.out), Connected() + released) << c.path << "\n" << run.err;
      EXPECT_EQ(run.status, 0) << c.path;
    } else {
      EXPECT_NE(run.out.find(c.path + missing), std::string::npos) << c.path << "\n"
                                                                   << run.out << run.err;
      EXPECT_EQ(run.status, 70) << c.path << "\n" << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachStandIn, NodeStandIns, testing::ValuesIn(stand_ins, stand_ins + 3),
                         [](const testing::TestParamInfo<StandIn>& info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(EachStandIn, StandIns, testing::ValuesIn(stand_ins),
                         [](const testing::TestParamInfo<StandIn>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
