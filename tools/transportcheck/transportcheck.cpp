// The chip's serial programming commands over one transport, step by step:
//   transportcheck --gpio=CHIP:SCK,MOSI,MISO,RST[,XTAL] | --spidev=DEVICE:CHIP:RST
//                  [-oKHZ] [-ar] [-dN] STEP...
// Steps: id (connect and print the signature), erase, write N (bytes 0..N-1
// of the test pattern, one write command each, polled), pagewrite N (the
// same with page writes), verify N (page reads against the pattern), lock N,
// locks (print the lock bits), time (print the seconds since the start),
// abandon (end with 70, the transport destroyed without being switched off,
// as an error that unwinds past it does).
// A SIGTERM stops the run between commands, which then releases the chip as
// a normal end does. Fails with 10 when the chip does not answer as it should,
// 70 on a command line it cannot read.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "adapter/gpiotransport.h"
#include "adapter/spidevtransport.h"
#include "base/messages.h"
#include "base/process.h"
#include "platform/port.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void OnStop(int) { stop_requested = 1; }

constexpr uint32_t CONNECT_WAIT_US = 100000;
constexpr uint32_t ERASE_WAIT_US = 600000;
constexpr uint32_t WRITE_WAIT_US = 1000;  // after a lock bit's write
constexpr uint32_t POLL_LIMIT_US = 50000;  // a write that is still busy then has failed

uint8_t Pattern(unsigned address) { return static_cast<uint8_t>(address * 7 + (address >> 8) + 1); }

struct Session {
  Transport& transport;
  uint32_t write_cycle_us;  // 64 chip clocks and 400 us
  bool interrupted = false;
  bool abandoned = false;

  uint8_t Command(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t frame[4] = {a, b, c, d};
    transport.Transfer(frame, 4);
    return frame[3];
  }

  bool Stopped() {
    if (stop_requested) interrupted = true;
    return interrupted;
  }

  bool Connect() {
    transport.On();
    transport.Wait(CONNECT_WAIT_US);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (Command(0xAC, 0x53, 0, 0) == 0x69) return true;
      transport.ResetPulse(0);
      transport.Wait(CONNECT_WAIT_US);
    }
    return false;
  }

  void Id() {
    printf("signature %02X %02X %02X\n", Command(0x28, 0, 0, 0), Command(0x28, 1, 0, 0),
           Command(0x28, 2, 0, 0));
  }

  bool Write(unsigned count) {
    for (unsigned address = 0; address < count && !Stopped(); ++address) {
      const uint8_t hi = static_cast<uint8_t>(address >> 8), lo = static_cast<uint8_t>(address);
      Command(0x40, hi, lo, Pattern(address));
      transport.Wait(write_cycle_us);
      if (!Polled(address)) return false;
    }
    return true;
  }

  // The byte reads back as written once its write cycle is over, which the
  // first read after the cycle's time shows. While it is busy a chip answers
  // with bit 7 inverted (always, or every second read) or with the old byte:
  // a write that is still busy then needs two reads of the byte in a row.
  bool Polled(unsigned address) {
    const uint8_t hi = static_cast<uint8_t>(address >> 8), lo = static_cast<uint8_t>(address);
    if (Command(0x20, hi, lo, 0) == Pattern(address)) return true;
    const uint64_t deadline = MonotonicClockNs() + uint64_t{POLL_LIMIT_US} * 1000;
    unsigned matches = 0;
    while (matches < 2) {
      const bool late = MonotonicClockNs() > deadline;
      matches = Command(0x20, hi, lo, 0) == Pattern(address) ? matches + 1 : 0;
      if (late && matches < 2) {
        printf("write of %04X never finished\n", address);
        return false;
      }
    }
    return true;
  }

  // The chip takes a page write's bytes one write cycle apart.
  bool PageWrite(unsigned count) {
    for (unsigned page = 0; page * 256 < count && !Stopped(); ++page) {
      const uint8_t header[2] = {0x50, static_cast<uint8_t>(page)};
      transport.Send(header, 2);
      for (unsigned i = 0; i < 256; ++i) {
        const uint8_t byte = Pattern(page * 256 + i);
        transport.Send(&byte, 1);
        transport.Wait(write_cycle_us);
      }
      if (!Polled(page * 256 + 255)) return false;
    }
    return true;
  }

  bool Verify(unsigned count) {
    for (unsigned page = 0; page * 256 < count; ++page) {
      uint8_t frame[2 + 256] = {0x30, static_cast<uint8_t>(page)};
      transport.Transfer(frame, sizeof frame);
      for (unsigned i = 0; i < 256 && page * 256 + i < count; ++i) {
        if (frame[2 + i] != Pattern(page * 256 + i)) {
          printf("verify failed at %04X: %02X, not %02X\n", page * 256 + i, frame[2 + i],
                 Pattern(page * 256 + i));
          return false;
        }
      }
    }
    return true;
  }
};

unsigned Number(const char* text) {
  char* end = nullptr;
  const unsigned long value = strtoul(text, &end, 0);
  if (!text[0] || *end || value > 8192) Fatal(EXIT_SETTINGS, "transportcheck: bad number %s\n", text);
  return static_cast<unsigned>(value);
}

bool RunStep(Session& session, char** argv, int* i, int argc, uint64_t start) {
  const std::string step = argv[*i];
  const auto count = [&]() {
    if (*i + 1 >= argc) Fatal(EXIT_SETTINGS, "transportcheck: %s needs a number\n", step.c_str());
    return Number(argv[++*i]);
  };
  if (step == "id") {
    session.Id();
  } else if (step == "erase") {
    session.Command(0xAC, 0x80, 0, 0);
    session.transport.Wait(ERASE_WAIT_US);
  } else if (step == "write" || step == "pagewrite") {
    const unsigned bytes = count();
    printf("writing %u bytes\n", bytes);
    return step == "write" ? session.Write(bytes) : session.PageWrite(bytes);
  } else if (step == "verify") {
    const bool ok = session.Verify(count());
    if (ok) printf("verify ok\n");
    return ok;
  } else if (step == "lock") {
    session.Command(0xAC, static_cast<uint8_t>(0xE0 | count()), 0, 0);
    session.transport.Wait(WRITE_WAIT_US);
  } else if (step == "locks") {
    printf("lock bits %02X\n", session.Command(0x24, 0, 0, 0));
  } else if (step == "abandon") {
    session.abandoned = true;
    return false;
  } else if (step == "time") {
    printf("time %.2f s\n", double(MonotonicClockNs() - start) / 1e9);
  } else {
    Fatal(EXIT_SETTINGS, "transportcheck: unknown step %s\n", step.c_str());
  }
  return true;
}

std::unique_ptr<Transport> MakeTransport(const std::string& option, unsigned osc_khz, bool inverted) {
  std::string error;
  if (option.rfind("--gpio=", 0) == 0) {
    GpioWiring wiring;
    if (!ParseGpioOption(option.substr(7), &wiring, &error)) {
      Fatal(EXIT_SETTINGS, "%s: %s\n", option.c_str(), error.c_str());
    }
    return std::make_unique<GpioTransport>(wiring, osc_khz, inverted);
  }
  if (option.rfind("--spidev=", 0) == 0) {
    SpidevWiring wiring;
    if (!ParseSpidevOption(option.substr(9), &wiring, &error)) {
      Fatal(EXIT_SETTINGS, "%s: %s\n", option.c_str(), error.c_str());
    }
    return std::make_unique<SpidevTransport>(wiring, osc_khz, inverted);
  }
  Fatal(EXIT_SETTINGS, "transportcheck: give --gpio=... or --spidev=... first\n");
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGTERM, OnStop);
  if (argc < 2) Fatal(EXIT_SETTINGS, "transportcheck: give --gpio=... or --spidev=...\n");
  unsigned osc_khz = 800;
  bool inverted = false;
  int i = 2;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (strncmp(argv[i], "-o", 2) == 0) {
      osc_khz = static_cast<unsigned>(strtoul(argv[i] + 2, nullptr, 10));
    } else if (strcmp(argv[i], "-ar") == 0) {
      inverted = true;
    } else if (strncmp(argv[i], "-d", 2) == 0) {
      SetTraceLevel(atoi(argv[i] + 2));
    }
  }
  const uint64_t start = MonotonicClockNs();
  std::unique_ptr<Transport> transport = MakeTransport(argv[1], osc_khz, inverted);
  const uint32_t write_cycle_us = osc_khz ? 401 + 64000 / osc_khz : 1000;
  Session session{*transport, write_cycle_us};
  if (!session.Connect()) {
    printf("no answer to programming enable\n");
    transport->Off();
    return EXIT_CHIP;
  }
  bool ok = true;
  for (; i < argc && ok && !session.Stopped(); ++i) ok = RunStep(session, argv, &i, argc, start);
  if (session.abandoned) {
    transport.reset();
    return EXIT_SETTINGS;
  }
  transport->Off();
  if (session.interrupted) {
    printf("stopped\n");
    return 128 + SIGTERM;
  }
  return ok ? EXIT_OK : EXIT_CHIP;
}
