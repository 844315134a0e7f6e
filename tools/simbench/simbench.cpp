// Drives the simulated target through a complete erase, write and verify of
// an 8 KB chip at the default bit timing (10 port writes per SCK phase, 1 us
// per write on the wires-only cable) and reports how fast it runs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/simtarget.h"

namespace {

// Wires only: MOSI D5, SCK D6, RST D4; MISO on ACK.
constexpr uint8_t MOSI = 0x20, SCK = 0x40, RST = 0x10, MISO = 0x40;
constexpr int PHASE = 10;
constexpr unsigned SIZE = 8192;

SimTarget* target;
uint8_t zero_bit[2 * PHASE], one_bit[2 * PHASE];

void Patterns() {
  for (int i = 0; i < 2 * PHASE; ++i) {
    const uint8_t sck = i < PHASE ? 0 : SCK;
    zero_bit[i] = RST | sck;
    one_bit[i] = RST | MOSI | sck;
  }
}

// Sends a byte and gives the byte read: SCK high one write shorter when reading.
uint8_t Byte(uint8_t value, bool read) {
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const uint8_t* pattern = (value >> bit) & 1 ? one_bit : zero_bit;
    target->WriteBuffer(SIM_DATA, pattern, read ? 2 * PHASE - 1 : 2 * PHASE);
    if (read) in = static_cast<uint8_t>(in << 1 | ((target->Read(SIM_STATUS) & MISO) ? 1 : 0));
  }
  target->Write(SIM_DATA, RST);
  return in;
}

uint8_t Frame(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Byte(a, true);
  Byte(b, true);
  Byte(c, true);
  return Byte(d, true);
}

// A busy wait of write pairs, as the programmer makes it.
void DelayUs(unsigned us) {
  for (unsigned i = 0; i < (us + 1) / 2; ++i) {
    target->Write(SIM_DATA, RST);
    target->Write(SIM_DATA, RST);
  }
}

void ResetPulse(unsigned us) {
  target->Write(SIM_DATA, 0);
  DelayUs(us);
  target->Write(SIM_DATA, RST);
}

uint8_t ReadByte(unsigned address) {
  Byte(0x20, false);
  Byte(static_cast<uint8_t>(address >> 8), false);
  Byte(static_cast<uint8_t>(address), false);
  return Byte(0, true);
}

[[noreturn]] void Fail(const char* what, unsigned address) {
  fprintf(stderr, "simbench: %s at 0x%04X\n", what, address);
  exit(1);
}

void Connect() {
  target->Write(SIM_DATA, RST);
  DelayUs(100000);
  ResetPulse(20);
  DelayUs(100000);
  if (Frame(0xAC, 0x53, 0, 0) != 0x69) Fail("no programming enable echo", 0);
}

}  // namespace

int main() {
  SimState state;  // 89S52 on the wires-only cable, 12 MHz crystal, 1000 ns per access
  SimTarget sim(state);
  target = &sim;
  Patterns();
  uint8_t image[SIZE];
  for (unsigned i = 0; i < SIZE; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

  const auto start = std::chrono::steady_clock::now();
  Connect();
  Frame(0xAC, 0x80, 0, 0);
  DelayUs(600000);
  ResetPulse(2000);
  Connect();
  for (unsigned address = 0; address < SIZE; ++address) {
    if (image[address] == 0xFF) continue;
    Byte(0x40, false);
    Byte(static_cast<uint8_t>(address >> 8), false);
    Byte(static_cast<uint8_t>(address), false);
    Byte(image[address], false);
    int polls = 0;
    // Data polling: bit 7 reads inverted until the write is done.
    while (ReadByte(address) != image[address]) {
      if (++polls > 128) Fail("write does not settle", address);
    }
  }
  for (unsigned address = 0; address < SIZE; ++address) {
    if (ReadByte(address) != image[address]) Fail("verify failed", address);
  }
  const double host_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double virtual_s = static_cast<double>(sim.ClockNs()) / 1e9;
  const double accesses = static_cast<double>(sim.Accesses());
  printf("erase, write and verify of %u bytes: %.0f port accesses\n", SIZE, accesses);
  printf("virtual time %.3f s, host time %.3f s\n", virtual_s, host_s);
  printf("%.1f million port accesses per second, virtual/host time %.1f\n", accesses / host_s / 1e6,
         virtual_s / host_s);
  return 0;
}
