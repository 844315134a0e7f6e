// Feeds arbitrary command lines to the switch parser and the long options.
// An input is the arguments, separated by NUL bytes or newlines. A command
// line that parses must leave every option within the range that its switch
// allows; one that does not ends through Fatal, which throws here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "chip/device.h"
#include "programmer/special.h"
#include "programmer/switches.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The help and the messages would flood the fuzzer's report.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

[[noreturn]] static void Broken(const char* what) {
  fprintf(stderr, "a parsed command line left %s out of range\n", what);
  abort();
}

static void CheckOptions(const Options& o) {
  if (o.chip_name && FindDevice(o.chip_name->c_str()) == -1) Broken("the chip name");
  if (o.osc_khz < 0 || o.osc_khz > 40000) Broken("the oscillator");
  if (o.sck_divider < 1 || o.sck_divider > 32) Broken("the SCK divider");
  if (o.osc_khz != 0 && o.sck_divider != 1) Broken("the divider of a given oscillator");
  if (o.lpt_number < 0 || o.lpt_number > 3) Broken("the LPT number");
  if (o.lpt_base != 0 && (o.lpt_base < 0x100 || o.lpt_base > 0xFFFF)) Broken("the LPT base");
  if (o.lpt_cycles_per_ms != 0 && (o.lpt_cycles_per_ms < 200 || o.lpt_cycles_per_ms > 10001)) {
    Broken("the port's rate");
  }
  if (o.reset_inactive_us < 1000 || o.reset_inactive_us > 10000000) Broken("the RESET pause");
  if (o.lock_level != 0 && (o.lock_level < '1' || o.lock_level > '3')) Broken("the lock level");
  if (o.erase_counter_value == 0) Broken("the erase count");
  if (o.bytes.target != NO_COMMAND &&
      (o.bytes.count < 0 || o.bytes.bytes.size() != static_cast<size_t>(o.bytes.count))) {
    Broken("the BYTES command");
  }
  if (o.serno.target != NO_COMMAND && o.serno.file.empty()) Broken("the SERNO command");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each argument is a string of its own, as the arguments of a process are.
  std::vector<std::string> args(1, "kestrel");
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 || data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  try {
    CheckOptions(ParseCommandLine(static_cast<int>(args.size()), argv.data()));
  } catch (const RunError&) {
    return 0;
  }
  return 0;
}
