// Feeds arbitrary command lines to the switch parser and the long options.
// An input is the arguments, separated by NUL bytes or newlines. A command
// line that parses must leave every setting within the range that its switch
// allows; one that does not ends through Fatal, which throws here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "common/avr.h"
#include "programmer/special.h"
#include "programmer/switches.h"
#include "base/messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The help and the messages would flood the fuzzer's report.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

[[noreturn]] static void Broken(const char* what) {
  fprintf(stderr, "a parsed command line left %s out of range\n", what);
  abort();
}

static void CheckSettings() {
  if (chip_name && FindDevice(chip_name) == -1) Broken("the chip name");
  if (osc_khz < 0 || osc_khz > 40000) Broken("the oscillator");
  if (sck_divider < 1 || sck_divider > 32) Broken("the SCK divider");
  if (osc_khz != 0 && sck_divider != 1) Broken("the divider of a given oscillator");
  if (lpt_number < 0 || lpt_number > 3) Broken("the LPT number");
  if (lpt_base != 0 && (lpt_base < 0x100 || lpt_base > 0xFFFF)) Broken("the LPT base");
  if (lpt_cycles_per_ms != 0 && (lpt_cycles_per_ms < 200 || lpt_cycles_per_ms > 10001)) {
    Broken("the port's rate");
  }
  if (reset_inactive_us < 1000 || reset_inactive_us > 10000000) Broken("the RESET pause");
  if (lock_level != 0 && (lock_level < '1' || lock_level > '3')) Broken("the lock level");
  if (erase_counter_value == 0) Broken("the erase count");
  if (bytes_cmd.target != NO_COMMAND && (!bytes_cmd.bytes || bytes_cmd.count < 0)) {
    Broken("the BYTES command");
  }
  if (serno_cmd.target != NO_COMMAND && !serno_cmd.file) Broken("the SERNO command");
}

static void Reset() {
  SetDefaultSettings();
  delete[] bytes_cmd.bytes;
  osccal_cmd = {};
  serno_cmd = {};
  bytes_cmd = {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser edits its arguments and the settings point into them, so each
  // argument is a copy of its own that lives until the check.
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

  Reset();
  try {
    ParseCommandLine(static_cast<int>(args.size()), argv.data());
  } catch (const RunError&) {
    return 0;
  }
  CheckSettings();
  return 0;
}
