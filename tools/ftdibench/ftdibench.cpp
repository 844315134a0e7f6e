// Erases, writes and verifies all 8192 bytes of a simulated 89S52 through the
// FTDI transport and the stand-in libftdi1 (linked ahead of the real one), at
// -o12000, on a simulated FT232R (1 ms per round trip) and FT232H (125 us).
// Each byte is written as in byte mode: its write frame, the write cycle
// (64 clocks + 400 us), then a read of the byte to check it. Three ways:
//   check at once:  the check's answer is waited for before the next byte
//                   (one round trip per byte);
//   check later:    the answers of a batch of bytes come back together, and
//                   are checked when the batch returns;
// and the verify reads the chip with page reads. For each it reports the
// round trips and the host time. Not a test: run it by hand,
// build/tools/ftdibench/ftdibench.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/simstate.h"
#include "transport/ftditransport.h"

namespace {

constexpr unsigned kSize = 8192;
constexpr uint32_t kWriteCycleUs = 406;  // 64 clocks at 12 MHz + 400 us

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Connect(FtdiTransport& t) {
  t.On();
  t.Wait(1000);
  uint8_t f[4] = {0xAC, 0x53, 0, 0};
  t.Transfer(f, 4);
  return f[3] == 0x69;
}

uint8_t Value(unsigned address) { return uint8_t(address * 7 + (address >> 8)); }

void Erase(FtdiTransport& t) {
  uint8_t f[4] = {0xAC, 0x80, 0, 0};
  t.Send(f, 4);
  t.Wait(510000);
}

// Writes every byte; returns the bytes whose check failed.
unsigned Write(FtdiTransport& t, bool later) {
  std::vector<uint8_t> checks(4 * kSize);
  unsigned failed = 0;
  for (unsigned a = 0; a < kSize; ++a) {
    uint8_t f[4] = {0x40, uint8_t(a >> 8), uint8_t(a), Value(a)};
    t.Send(f, 4);
    t.Wait(kWriteCycleUs);
    uint8_t* check = &checks[4 * a];
    check[0] = 0x20;
    check[1] = uint8_t(a >> 8);
    check[2] = uint8_t(a);
    if (later) {
      t.TransferLater(check, 4);
    } else {
      t.Transfer(check, 4);
    }
  }
  t.Sync();
  for (unsigned a = 0; a < kSize; ++a) failed += checks[4 * a + 3] != Value(a);
  return failed;
}

unsigned Verify(FtdiTransport& t) {
  unsigned failed = 0;
  std::vector<uint8_t> page(258);
  for (unsigned p = 0; p < kSize / 256; ++p) {
    page.assign(258, 0);
    page[0] = 0x30;
    page[1] = uint8_t(p);
    t.Transfer(page.data(), 258);
    for (unsigned i = 0; i < 256; ++i) failed += page[2 + i] != Value(p * 256 + i);
  }
  return failed;
}

void Job(const char* chip, const char* devices, bool later, const std::string& state_path) {
  setenv("KESTREL_FTDI_DEVICES", devices, 1);
  std::ofstream(state_path) << SimFormatState(SimState());
  FtdiTransport t(FtdiSelection{}, FtdiDefaultPins(), 12000, false);
  const auto start = std::chrono::steady_clock::now();
  if (!Connect(t)) {
    fprintf(stderr, "%s: no programming mode\n", chip);
    exit(1);
  }
  Erase(t);
  const double erased = Seconds(start);
  const unsigned long trips = t.RoundTrips();
  const unsigned write_failed = Write(t, later);
  const double written = Seconds(start);
  const unsigned long write_trips = t.RoundTrips() - trips;
  const unsigned verify_failed = Verify(t);
  const double total = Seconds(start);
  t.Off();
  printf(
      "%-7s check %-7s erase %5.2f s  write %6.2f s (%6lu round trips, %u bad)  verify %5.2f s"
      " (%u bad)  -evw %6.2f s\n",
      chip, later ? "later" : "at once", erased, written - erased, write_trips, write_failed,
      total - written, verify_failed, total);
}

}  // namespace

int main() {
  char folder[] = "/tmp/ftdibench.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string state_path = std::string(folder) + "/chip.txt";
  setenv("KESTREL_FTDI_SIM", state_path.c_str(), 1);
  setbuf(stdout, nullptr);
  for (bool later : {false, true}) {
    Job("FT232R", "0403:6001:BENCH1", later, state_path);
    Job("FT232H", "0403:6014:BENCH2", later, state_path);
  }
  remove(state_path.c_str());
  rmdir(folder);
  return 0;
}
