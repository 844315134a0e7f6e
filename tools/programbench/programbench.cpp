// Erases, writes and verifies all 8192 bytes of a simulated 89S52 through the
// program's own operations, and reports what each step costs: port accesses,
// hardware (virtual) time, and host time.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "adapter/adapters.h"
#include "common/avr.h"
#include "common/avrio.h"
#include "common/codelist.h"
#include "platform/port.h"
#include "base/settings.h"

namespace {

// Counts the accesses that reach the simulated port.
const PortBackend* sim_backend = nullptr;
uint64_t accesses = 0;

uint8_t CountedRead(unsigned port) {
  ++accesses;
  return sim_backend->read(port);
}

void CountedWrite(unsigned port, uint8_t value) {
  ++accesses;
  sim_backend->write(port, value);
}

void CountedWriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  accesses += count;
  sim_backend->write_buffer(port, buffer, count);
}

uint64_t SimClock() { return sim_backend->clock_ns(); }

void SimClose() {
  if (sim_backend->close) sim_backend->close();
}

const PortBackend counted = {CountedRead, CountedWrite, CountedWriteBuffer, SimClock, SimClose};

struct Step {
  const char* name;
  uint64_t accesses;
  double hardware_s;
  double host_s;
};

template <typename Operation>
Step Measure(const char* name, Operation operation) {
  const uint64_t accesses_before = accesses;
  const uint64_t clock_before = PortClockNs();
  const auto host_before = std::chrono::steady_clock::now();
  operation();
  const auto host_after = std::chrono::steady_clock::now();
  return {name, accesses - accesses_before, (PortClockNs() - clock_before) / 1e9,
          std::chrono::duration<double>(host_after - host_before).count()};
}

}  // namespace

int main() {
  chip_name = "89S52";
  sim_enabled = true;  // a fresh chip in memory, on the default cable
  OpenAdapter(NUDAP, 0x278);
  sim_backend = port_backend;
  PortUse(&counted);

  // Every byte differs from 0xFF, so that none is skipped after the erase.
  const int size = 8192;
  static uint8_t bytes[size];
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + i / 256) % 255);
  code_image.append(new CodePortion(0, size, bytes));

  Step steps[4];
  steps[0] = Measure("connect", [] { Connect(); });
  SetupDeviceTimes(delay_factor);
  steps[1] = Measure("erase", [] { Erase(); });
  steps[2] = Measure("write", [] { Program(CODE_MEMORY, &code_image); });
  const int written = bytes_written;
  bool passed = false;
  steps[3] = Measure("verify", [&passed] { passed = Verify(CODE_MEMORY, &code_image); });
  ReleaseAdapter();

  printf("\n%-8s %14s %14s %10s\n", "step", "port accesses", "hardware s", "host s");
  Step total = {"total", 0, 0, 0};
  for (const Step& step : steps) {
    printf("%-8s %14llu %14.3f %10.3f\n", step.name, static_cast<unsigned long long>(step.accesses),
           step.hardware_s, step.host_s);
    total.accesses += step.accesses;
    total.hardware_s += step.hardware_s;
    total.host_s += step.host_s;
  }
  printf("%-8s %14llu %14.3f %10.3f\n", total.name, static_cast<unsigned long long>(total.accesses),
         total.hardware_s, total.host_s);
  printf("\nbytes written %d, verify %s\n", written, passed ? "passed" : "FAILED");
  printf("hardware time per byte written:  %.1f us (%.0f port accesses)\n",
         steps[2].hardware_s * 1e6 / written, static_cast<double>(steps[2].accesses) / written);
  printf("hardware time per byte verified: %.1f us (%.0f port accesses)\n",
         steps[3].hardware_s * 1e6 / size, static_cast<double>(steps[3].accesses) / size);
  printf("host time per port access: %.1f ns\n", total.host_s * 1e9 / total.accesses);
  return passed ? 0 : 1;
}
