// Erases, writes and verifies all 8192 bytes of a simulated 89S52 through the
// program's own operations, at -o12000 (the board's 12 MHz crystal) and at the
// default -o, in byte mode and with --page-write. For each step it reports the
// port accesses, the hardware (virtual) time, the chip's own bound for that
// step and the host time.
//
// The chip's bound is computed from the same figures: one port access per
// microsecond, each SCK phase at least 8 chip clocks and one port write long,
// one status read per bit read, a byte write busy for 64 clocks + 400 us
// (tSWC), the chip erase 500 ms. In byte mode each byte costs its write frame
// and then tSWC; a page byte's tSWC runs while the next byte comes in. The
// chip clock is the -o value of the job.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <memory>

#include "base/releases.h"
#include "chip/chipcommands.h"
#include "chip/memoryops.h"
#include "image/image.h"
#include "platform/port.h"
#include "transport/lpt/lpttransport.h"

namespace {

const int kSize = 8192;

// Counts the accesses that reach the simulated port.
uint64_t accesses = 0;

class CountedPort : public Port {
 public:
  explicit CountedPort(std::unique_ptr<Port> sim) : sim_(std::move(sim)) {}
  uint8_t Read(unsigned port) override {
    ++accesses;
    return sim_->Read(port);
  }
  void Write(unsigned port, uint8_t value) override {
    ++accesses;
    sim_->Write(port, value);
  }
  void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) override {
    accesses += count;
    sim_->WriteBuffer(port, buffer, count);
  }
  uint64_t ClockNs() override { return sim_->ClockNs(); }
  void Close() override { sim_->Close(); }

 private:
  std::unique_ptr<Port> sim_;
};

struct Step {
  const char* name;
  uint64_t accesses;
  double hardware_s;
  double bound_s;
  double host_s;
};

template <typename Operation>
Step Measure(Port& port, const char* name, double bound_s, Operation operation) {
  const uint64_t accesses_before = accesses;
  const uint64_t clock_before = port.ClockNs();
  const auto host_before = std::chrono::steady_clock::now();
  operation();
  const auto host_after = std::chrono::steady_clock::now();
  return {name, accesses - accesses_before, (port.ClockNs() - clock_before) / 1e9, bound_s,
          std::chrono::duration<double>(host_after - host_before).count()};
}

struct Job {
  const char* name;
  int osc_khz;
  bool page_write;
};

// The chip's bounds for a job, in seconds.
struct Bounds {
  double erase, write, verify;
};

Bounds ChipBounds(const Job& job) {
  const double write_us = 1.0;  // one port write or read
  const double clock_phase_us = 8000.0 / job.osc_khz;
  // A phase lasts whole port writes, at least 8 chip clocks.
  double phase_us = write_us;
  while (phase_us < clock_phase_us) phase_us += write_us;
  const double bit_us = 2 * phase_us;
  // The status read of a bit read falls in its high phase, and takes one.
  const double read_bit_us = std::max(bit_us, phase_us + 2 * write_us);
  const double tswc_us = 64000.0 / job.osc_khz + 400;
  const double pages = kSize / 256.0;
  Bounds bounds;
  bounds.erase = 0.5;
  // Page reads: the two-byte header once per page, then 8 bits a byte.
  bounds.verify = (pages * 16 * bit_us + kSize * 8 * read_bit_us) / 1e6;
  if (job.page_write) {
    // The chip writes one page byte while the next one comes in.
    bounds.write = (pages * 16 * bit_us + kSize * std::max(8 * bit_us, tswc_us)) / 1e6;
  } else {
    // A write command acts at the end of its frame; the next one after tSWC.
    bounds.write = kSize * (32 * bit_us + tswc_us) / 1e6;
  }
  return bounds;
}

bool RunJob(const Job& job, const Image& image) {
  // A fresh chip in memory, on the default cable, with a 12 MHz crystal.
  PortChoice choice;
  choice.sim = true;
  choice.sim_settings.chip = "89S52";
  OpenedPort sim = OpenPort(choice, 0x278);
  CountedPort port(std::move(sim.port));
  LptSettings settings;
  settings.osc_khz = job.osc_khz;
  const std::unique_ptr<LptTransport> transport =
      OpenLptTransport(port, 0x278, sim.measured_cycles_per_ms, settings, nullptr);
  ChipSettings chip_settings;
  chip_settings.chip_name = "89S52";
  chip_settings.osc_khz = job.osc_khz;
  chip_settings.page_write = job.page_write;
  Chip chip(chip_settings);
  Releases releases;

  const Bounds bounds = ChipBounds(job);
  Step steps[4];
  steps[0] = Measure(port, "connect", 0, [&] { Connect(chip, *transport, releases); });
  SetupDeviceTimes(chip, transport->Pace());
  steps[1] = Measure(port, "erase", bounds.erase, [&] { Erase(chip, *transport); });
  steps[2] =
      Measure(port, "write", bounds.write, [&] { Program(chip, *transport, Memory::code, image); });
  bool passed = false;
  steps[3] = Measure(port, "verify", bounds.verify,
                     [&] { passed = Verify(chip, *transport, Memory::code, image); });
  releases.Run(0);

  printf("\n%s\n%-8s %14s %12s %12s %10s\n", job.name, "step", "port accesses", "hardware s",
         "chip bound s", "host s");
  Step total = {"total", 0, 0, 0, 0};
  for (const Step& step : steps) {
    printf("%-8s %14llu %12.3f %12.3f %10.3f\n", step.name,
           static_cast<unsigned long long>(step.accesses), step.hardware_s, step.bound_s,
           step.host_s);
    total.accesses += step.accesses;
    total.hardware_s += step.hardware_s;
    total.bound_s += step.bound_s;
    total.host_s += step.host_s;
  }
  printf("%-8s %14llu %12.3f %12.3f %10.3f\n", total.name,
         static_cast<unsigned long long>(total.accesses), total.hardware_s, total.bound_s,
         total.host_s);
  printf("verify %s; per byte: write %.1f us, verify %.1f us\n", passed ? "passed" : "FAILED",
         steps[2].hardware_s * 1e6 / kSize, steps[3].hardware_s * 1e6 / kSize);
  return passed;
}

}  // namespace

int main() {
  // Every byte differs from 0xFF, so that none is skipped after the erase.
  static uint8_t bytes[kSize];
  for (int i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + i / 256) % 255);
  Image image;
  AddPortion(&image, 0, bytes, kSize);

  const Job jobs[] = {
      {"-o12000 (12 MHz crystal), byte writes, page reads", 12000, false},
      {"-o12000 (12 MHz crystal), --page-write, page reads", 12000, true},
      {"default -o (800 kHz), byte writes, page reads", 800, false},
      {"default -o (800 kHz), --page-write, page reads", 800, true},
  };
  bool passed = true;
  for (const Job& job : jobs) passed = RunJob(job, image) && passed;
  printf(
      "\nThe totals include the two identifications (200 ms each) and the erase wait of the\n"
      "device table (600 ms), where the bound counts only the chip's 500 ms erase.\n");
  return passed ? 0 : 1;
}
