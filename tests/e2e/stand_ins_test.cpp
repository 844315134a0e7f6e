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
};

const StandIn stand_ins[] = {
    {.name = "ppdev",
     .kind = PPDEV,
     .library = "kestrel_ppdev_shim.so",
     .state_variable = "KESTREL_PPDEV_SIM",
     .option = {"--port=/dev/parport0"}},
    {.name = "gpio",
     .kind = GPIO,
     .library = "kestrel_gpio_shim.so",
     .state_variable = "KESTREL_GPIO_SIM",
     .option = {"--gpio=gpiochip0:11,10,9,25", "-o12000"}},
    {.name = "spidev",
     .kind = GPIO,
     .library = "kestrel_gpio_shim.so",
     .state_variable = "KESTREL_GPIO_SIM",
     .option = {"--spidev=/dev/spidev0.0:gpiochip0:25", "-o12000"}},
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
      case PPDEV: SkipUnlessNoPort(); break;
      case GPIO: SkipUnlessNoGpio(); break;
      case FTDI: SkipUnlessNoFtdi(); break;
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
  EXPECT_TRUE(EndsWith(run.out, "Programming CODE memory\n done\n" + std::string(released)))
      << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ChipFlash(), Memory(image));
}

INSTANTIATE_TEST_SUITE_P(EachStandIn, StandIns, testing::ValuesIn(stand_ins),
                         [](const testing::TestParamInfo<StandIn>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
