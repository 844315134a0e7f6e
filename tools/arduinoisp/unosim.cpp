// An Arduino Uno in simavr running a sketch (the ArduinoISP one, for the
// tests), with its serial port on a pseudo-terminal and a simulated chip of
// a state file wired to its ISP pins:
//
//   unosim SKETCH.elf STATE_FILE LINK
//
// LINK becomes a symbolic link to the pseudo-terminal, the port that the
// program under test opens. The board is wired as its users wire it: D10
// (PB2) to the chip's RST, D11 (MOSI), D12 (MISO) and D13 (SCK) to the
// chip's own, the chip on its own crystal. The simulation is held to real
// time, so that the line's rate and the host's waits are what they would be
// on a board. On SIGTERM or SIGINT the chip's state is written back to the
// state file and the harness ends. With UNOSIM_TRACE set it tells on
// standard error each RST edge and SPI byte, and at the end the simulated
// time against the wall clock's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/simstatefile.h"
#include "sim/simwired.h"

namespace {

constexpr uint64_t CPU_HZ = 16000000;
// ATmega328P data-space addresses of the SPI control and status registers
// and of UART0's status and rate registers.
constexpr unsigned SPCR = 0x4C;
constexpr unsigned SPSR = 0x4D;
constexpr unsigned UCSR0A = 0xC0;
constexpr unsigned UBRR0L = 0xC4;
constexpr unsigned UBRR0H = 0xC5;

volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

struct Board {
  avr_t* avr = nullptr;
  SimWiredChip* chip = nullptr;
  int master = -1;              // the pseudo-terminal's side of the board
  int slave = -1;               // the host's side, held open by the harness too
  std::deque<uint8_t> to_uart;  // bytes from the host not yet in the UART's FIFO
  bool uart_ready = false;      // the UART's FIFO takes another byte
  bool reset_high = false;      // D10
  avr_irq_t* uart_input = nullptr;
  avr_irq_t* spi_input = nullptr;
  bool trace = false;  // UNOSIM_TRACE set: RST edges, SPI bytes and times on stderr
};

Board board;

uint64_t SimNs() { return board.avr->cycle * 1000000000ull / CPU_HZ; }

void PumpUart() {
  while (board.uart_ready && !board.to_uart.empty()) {
    const uint8_t byte = board.to_uart.front();
    board.to_uart.pop_front();
    avr_raise_irq(board.uart_input, byte);
  }
}

void UartXon(avr_irq_t*, uint32_t, void*) {
  board.uart_ready = true;
  PumpUart();
}

void UartXoff(avr_irq_t*, uint32_t, void*) { board.uart_ready = false; }

// The UART's rate as its registers set it.
unsigned UartBaud() {
  const unsigned ubrr = unsigned(board.avr->data[UBRR0H] & 0x0F) << 8 | board.avr->data[UBRR0L];
  const bool double_speed = board.avr->data[UCSR0A] & 0x02;
  return unsigned(CPU_HZ / ((double_speed ? 8 : 16) * (ubrr + 1)));
}

// A host at another rate than the UART's sends and reads only framing
// errors: on this line its bytes are lost both ways. A pseudo-terminal
// keeps the rate that the host set, so it can be compared.
bool RatesMatch() {
  termios tio;
  if (tcgetattr(board.slave, &tio) != 0) return true;
  static const struct {
    speed_t speed;
    unsigned baud;
  } speeds[] = {{B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B500000, 500000}, {B1000000, 1000000}};
  const speed_t speed = cfgetospeed(&tio);
  unsigned host = 0;
  for (const auto& entry : speeds) {
    if (entry.speed == speed) host = entry.baud;
  }
  const unsigned uart = UartBaud();
  return host == 0 || (host > uart ? host - uart : uart - host) * 100 <= 3 * uart;
}

void UartOutput(avr_irq_t*, uint32_t value, void*) {
  const uint8_t byte = uint8_t(value);
  if (!RatesMatch()) return;
  // A host that does not read loses what the board sends, as on a real line.
  if (write(board.master, &byte, 1) < 0) return;
}

uint8_t RstPin() { return board.reset_high ? PIN_RST : 0; }

void ResetPin(avr_irq_t*, uint32_t value, void*) {
  board.reset_high = value != 0;
  if (board.trace) fprintf(stderr, "unosim: RST %u at %.6f s\n", value, double(SimNs()) / 1e9);
  board.chip->Drive(RstPin(), SimNs());
}

// The SCK half period that SPCR and SPSR select, in nanoseconds.
uint64_t SpiHalfNs() {
  static const unsigned dividers[4] = {4, 16, 64, 128};
  const uint8_t spcr = board.avr->data[SPCR];
  const bool double_speed = board.avr->data[SPSR] & 1;
  const unsigned divider = dividers[spcr & 3] / (double_speed ? 2 : 1);
  return divider * 1000000000ull / CPU_HZ / 2;
}

// The master's byte, clocked in mode 0 (MOSI set while SCK is low, both
// sides sample on the rising edge); the chip's answer goes back at once.
void SpiOutput(avr_irq_t*, uint32_t value, void*) {
  const uint8_t out = uint8_t(value);
  const uint64_t half_ns = SpiHalfNs();
  uint64_t t = SimNs();
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const uint8_t mosi = (out >> bit & 1) ? PIN_MOSI : 0;
    board.chip->Drive(RstPin() | mosi, t);
    t += half_ns;
    in = uint8_t(in << 1 | (board.chip->Miso() ? 1 : 0));
    board.chip->Drive(RstPin() | mosi | PIN_SCK, t);
    t += half_ns;
  }
  board.chip->Drive(RstPin(), t);
  if (board.trace) {
    fprintf(stderr, "unosim: SPI %02X -> %02X, SCK half period %.3f us, at %.6f s\n", out, in,
            double(half_ns) / 1e3, double(t) / 1e9);
  }
  avr_raise_irq(board.spi_input, in);
}

// A pseudo-terminal in raw mode whose other side LINK names. The harness
// keeps that side open too, so that the line stays up between runs of the
// host.
bool OpenLine(const char* link) {
  int* slave = &board.slave;
  board.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (board.master < 0 || grantpt(board.master) != 0 || unlockpt(board.master) != 0) return false;
  const char* name = ptsname(board.master);
  if (!name) return false;
  *slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*slave < 0) return false;
  termios tio;
  tcgetattr(*slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(*slave, TCSANOW, &tio);
  fcntl(board.master, F_SETFL, O_NONBLOCK);
  unlink(link);
  return symlink(name, link) == 0;
}

void ReadHost() {
  uint8_t bytes[256];
  const ssize_t n = read(board.master, bytes, sizeof bytes);
  if (n <= 0 || !RatesMatch()) return;
  for (ssize_t i = 0; i < n; ++i) board.to_uart.push_back(bytes[i]);
  PumpUart();
}

void Connect() {
  avr_t* avr = board.avr;
  uint32_t flags = 0;
  // simavr sleeps on a UART poll that finds nothing, and echoes lines to the
  // console: neither belongs on a board.
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  board.uart_input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          UartOutput, nullptr);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), UartXon,
                          nullptr);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          UartXoff, nullptr);
  // The ATmega328P's one SPI has no name of its own in simavr.
  board.spi_input = avr_io_getirq(avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_OUTPUT), SpiOutput,
                          nullptr);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 2), ResetPin, nullptr);
}

// Runs the board until a stop is asked for, never ahead of real time.
void Run() {
  const uint64_t start = MonotonicClockNs();
  while (!stop_requested) {
    for (int i = 0; i < 2000; ++i) {
      const int state = avr_run(board.avr);
      if (state == cpu_Done || state == cpu_Crashed) return;
    }
    ReadHost();
    const uint64_t wall = MonotonicClockNs() - start;
    const uint64_t sim = SimNs();
    if (sim > wall + 200000) WaitSinceNs(start, sim - 100000);
  }
}

}  // namespace

// The state file's lock waits in slices for another holder; the harness is
// stopped by its own signals, not through the program's stop.
void StopIfInterrupted() {}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: unosim SKETCH.elf STATE_FILE LINK\n");
    return 2;
  }
  elf_firmware_t firmware;
  memset(&firmware, 0, sizeof firmware);
  if (elf_read_firmware(argv[1], &firmware) != 0) {
    fprintf(stderr, "unosim: can't read %s\n", argv[1]);
    return 2;
  }
  board.trace = getenv("UNOSIM_TRACE") != nullptr;
  board.avr = avr_make_mcu_by_name("atmega328p");
  if (!board.avr) return 2;
  avr_init(board.avr);
  board.avr->frequency = CPU_HZ;
  avr_load_firmware(board.avr, &firmware);
  board.avr->log = LOG_ERROR;

  SimState state;
  int state_fd = -1;
  bool timed_out = false;
  std::string error;
  if (!SimLockStateFile(argv[2], &state_fd, &timed_out, &error) ||
      !SimLoadStateFile(state_fd, &state, &error)) {
    fprintf(stderr, "unosim: %s: %s\n", argv[2], error.c_str());
    return 2;
  }
  SimWiredChip chip(state);
  board.chip = &chip;
  if (!OpenLine(argv[3])) {
    fprintf(stderr, "unosim: can't make the line %s: %s\n", argv[3], strerror(errno));
    return 2;
  }
  Connect();
  signal(SIGTERM, RequestStop);
  signal(SIGINT, RequestStop);
  const uint64_t start = MonotonicClockNs();
  Run();
  if (board.trace) {
    fprintf(stderr, "unosim: %.3f s simulated in %.3f s\n", double(SimNs()) / 1e9,
            double(MonotonicClockNs() - start) / 1e9);
  }
  chip.StoreState(&state);
  if (!SimSaveStateFile(argv[2], state_fd, state, &error)) {
    fprintf(stderr, "unosim: %s: %s\n", argv[2], error.c_str());
    _exit(1);
  }
  unlink(argv[3]);
  // simavr's own teardown is left out: nothing of it needs to run at exit.
  _exit(0);
}
