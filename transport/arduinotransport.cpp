#include "transport/arduinotransport.h"

#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "platform/clock.h"

namespace {

// STK500 version 1, as the sketch speaks it.
enum : uint8_t {
  STK_OK = 0x10,
  STK_INSYNC = 0x14,
  CRC_EOP = 0x20,
  STK_GET_SYNC = 0x30,
  STK_GET_SIGN_ON = 0x31,
  STK_GET_PARAMETER = 0x41,
  STK_SET_DEVICE = 0x42,
  STK_SET_DEVICE_EXT = 0x45,
  STK_ENTER_PROGMODE = 0x50,
  STK_LEAVE_PROGMODE = 0x51,
  STK_UNIVERSAL = 0x56,
  PARM_SW_MAJOR = 0x81,
  PARM_SW_MINOR = 0x82,
};

constexpr char SIGN_ON[] = "AVR ISP";
// The sketch's receive buffer holds 63 bytes; a universal command is 6, so
// ten stay unanswered at most and none is ever dropped.
constexpr size_t UNIVERSAL_BYTES = 6;
constexpr size_t MAX_IN_FLIGHT = 63 / UNIVERSAL_BYTES;
// The board boots (its bootloader waits about a second after a reset) and the
// sketch blinks for about half a second before it reads the line.
constexpr uint64_t START_BOUND_NS = 5000000000ull;
constexpr unsigned SYNC_TRY_MS = 250;
// An answer is late beyond this, past the line's time for what is in flight;
// entering programming mode takes the sketch about 70 ms.
constexpr unsigned ANSWER_MS = 1000;
// The sketch's own time for a universal command past its bytes on the line,
// at most: reading the bytes and clocking four SPI bytes at 125 kHz.
constexpr unsigned SKETCH_COMMAND_US = 300;
// What of a universal command's line time may pass before the chip has its
// fourth byte: the sketch clocks all four only once they are in.
constexpr unsigned SKETCH_MARGIN_US = 100;

}  // namespace

bool ParseArduinoOption(const std::string& text, ArduinoSettings* settings, std::string* error) {
  std::string port = text;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && colon + 1 < text.size() &&
      text.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    const unsigned long baud = digits.size() <= 7 ? std::stoul(digits) : 0;
    if (!SerialPort::BaudSupported(unsigned(baud))) {
      *error = "no serial rate of " + digits + " baud (19200, the sketch's own, 115200, ...)";
      return false;
    }
    settings->baud = unsigned(baud);
    port = text.substr(0, colon);
  }
  if (port.empty()) {
    *error = "give the serial port of the Arduino: --arduino=PORT[:BAUD]";
    return false;
  }
  settings->port = port;
  return true;
}

ArduinoTransport::ArduinoTransport(const ArduinoSettings& settings, uint8_t device_code)
    : settings_(settings), device_code_(device_code), port_(settings.port, settings.baud) {
  Connect();
  Identify();
}

bool ArduinoTransport::TrySync(unsigned timeout_ms) {
  static const uint8_t sync[2] = {STK_GET_SYNC, CRC_EOP};
  port_.Discard();
  port_.Write(sync, sizeof sync);
  uint8_t reply[2] = {};
  return port_.Read(reply, 2, timeout_ms) == 2 && reply[0] == STK_INSYNC && reply[1] == STK_OK;
}

// Tries in sync until the sketch answers or the bound has passed; the tries
// that the board's start swallowed or queued are drained, and one more sync
// proves the stream in step.
void ArduinoTransport::Connect() {
  port_.PulseDtr();
  const uint64_t start = MonotonicClockNs();
  bool answered = false;
  while (!answered && MonotonicClockNs() - start < START_BOUND_NS) {
    answered = TrySync(SYNC_TRY_MS);
  }
  if (answered) {
    WaitSinceNs(MonotonicClockNs(), 50000000ull + 20ull * ByteUs() * 1000);
    answered = TrySync(ANSWER_MS);
  }
  if (!answered) {
    Fatal(EXIT_SETTINGS,
          "no answer from an ArduinoISP on %s: is the ArduinoISP sketch loaded? is this the "
          "right port?\n",
          settings_.port.c_str());
  }
}

// The sign-on tells the sketch from another that speaks STK500; the version
// is only shown.
void ArduinoTransport::Identify() {
  static const uint8_t sign_on[2] = {STK_GET_SIGN_ON, CRC_EOP};
  port_.Write(sign_on, sizeof sign_on);
  uint8_t reply[sizeof SIGN_ON + 1] = {};
  const size_t n = port_.Read(reply, sizeof reply, ANSWER_MS);
  if (n != sizeof reply || reply[0] != STK_INSYNC || memcmp(reply + 1, SIGN_ON, 7) != 0 ||
      reply[8] != STK_OK) {
    std::string seen;
    for (size_t i = 0; i < n; ++i) {
      char hex[4];
      snprintf(hex, sizeof hex, " %02X", reply[i]);
      seen += hex;
    }
    Fatal(EXIT_SETTINGS, "The sketch on %s is no ArduinoISP: it signs on with%s, not \"%s\"\n",
          settings_.port.c_str(), n ? seen.c_str() : " nothing", SIGN_ON);
  }
  for (const uint8_t parameter : {PARM_SW_MAJOR, PARM_SW_MINOR}) {
    const uint8_t get[3] = {STK_GET_PARAMETER, parameter, CRC_EOP};
    port_.Write(get, sizeof get);
    uint8_t answer[3] = {};
    if (port_.Read(answer, 3, ANSWER_MS) != 3 || answer[0] != STK_INSYNC || answer[2] != STK_OK) {
      Broken("its version");
    }
    (parameter == PARM_SW_MAJOR ? version_major_ : version_minor_) = answer[1];
  }
  printf("ArduinoISP %u.%02u on %s at %u baud\n", version_major_, version_minor_,
         settings_.port.c_str(), settings_.baud);
}

// One command that the sketch answers with INSYNC, OK, once what is in
// flight has been answered.
void ArduinoTransport::Request(const uint8_t* bytes, size_t count, const char* what) {
  Drain();
  port_.Write(bytes, count);
  uint8_t reply[2] = {};
  if (port_.Read(reply, 2, ANSWER_MS) != 2 || reply[0] != STK_INSYNC || reply[1] != STK_OK) {
    Broken(what);
  }
}

[[noreturn]] void ArduinoTransport::Broken(const char* what) {
  broken_ = true;
  Fatal(EXIT_SETTINGS, "The ArduinoISP on %s gave no proper answer to %s\n", settings_.port.c_str(),
        what);
}

// The device's parameters feed only the sketch's own paths for AVR parts,
// which kestrel never uses; its code alone sets the reset polarity.
void ArduinoTransport::On() {
  uint8_t device[22] = {STK_SET_DEVICE, device_code_};
  device[21] = CRC_EOP;
  Request(device, sizeof device, "the device setting");
  static const uint8_t extended[7] = {STK_SET_DEVICE_EXT, 5, 0, 0, 0, 0, CRC_EOP};
  Request(extended, sizeof extended, "the extended device setting");
  static const uint8_t enter[2] = {STK_ENTER_PROGMODE, CRC_EOP};
  on_ = true;
  Request(enter, sizeof enter, "entering programming mode");
}

// A sketch that stopped answering gets nothing more: its error has been
// told, and the chip was not released, so nothing claims it was.
void ArduinoTransport::Off() {
  if (!on_) return;
  on_ = false;
  if (broken_ || port_.Failed()) Fail(EXIT_SETTINGS);
  // A run that ends early no longer wants the answers still owed: the
  // buffers they were meant for may be gone.
  for (InFlight& command : in_flight_) command.answer = nullptr;
  static const uint8_t leave[2] = {STK_LEAVE_PROGMODE, CRC_EOP};
  Request(leave, sizeof leave, "leaving programming mode");
  puts("Reset pin released");
}

// The command goes out before the answer bytes are cleared: they may be the
// command's own.
void ArduinoTransport::CommandLater(const uint8_t* out, unsigned count, uint8_t* answer,
                                    unsigned answered) {
  KASSERT(count == 4 && answered <= count);
  if (in_flight_.size() == MAX_IN_FLIGHT) ReadOldest();
  const uint8_t command[UNIVERSAL_BYTES] = {STK_UNIVERSAL, out[0], out[1], out[2], out[3], CRC_EOP};
  port_.Write(command, sizeof command);
  if (answered) memset(answer, 0, answered);
  in_flight_.push_back({answered ? &answer[answered - 1] : nullptr});
}

void ArduinoTransport::Command(const uint8_t* out, unsigned count, uint8_t* answer,
                               unsigned answered) {
  CommandLater(out, count, answer, answered);
  if (answered) Drain();
}

void ArduinoTransport::ReadOldest() {
  uint8_t reply[3] = {};
  const unsigned timeout_ms =
      ANSWER_MS + unsigned(MAX_IN_FLIGHT * UNIVERSAL_BYTES * ByteUs() / 1000);
  if (port_.Read(reply, 3, timeout_ms) != 3 || reply[0] != STK_INSYNC || reply[2] != STK_OK) {
    Broken("a chip command");
  }
  if (in_flight_.front().answer) *in_flight_.front().answer = reply[1];
  in_flight_.pop_front();
}

void ArduinoTransport::Drain() {
  while (!in_flight_.empty()) ReadOldest();
}

void ArduinoTransport::ResetPulse(uint32_t us) {
  static const uint8_t leave[2] = {STK_LEAVE_PROGMODE, CRC_EOP};
  static const uint8_t enter[2] = {STK_ENTER_PROGMODE, CRC_EOP};
  Request(leave, sizeof leave, "leaving programming mode");
  WaitSinceNs(MonotonicClockNs(), uint64_t(us) * 1000);
  Request(enter, sizeof enter, "entering programming mode");
}

// The chip has had every command sent once the last is answered; the wait
// starts from there.
void ArduinoTransport::Wait(uint32_t us) {
  if (us == 0) return;
  Drain();
  WaitSinceNs(MonotonicClockNs(), uint64_t(us) * 1000);
}

unsigned ArduinoTransport::ByteUs() const {
  return (10000000 + settings_.baud - 1) / settings_.baud;
}

// Cycles of a microsecond. The chip takes the next command only after its
// bytes have crossed the line: that time, less the sketch's margin, is what
// the 24 address bits of the next read cover of a write cycle.
TransportPace ArduinoTransport::Pace() const {
  const unsigned command_us = unsigned(UNIVERSAL_BYTES) * ByteUs();
  const unsigned covered_us = command_us > SKETCH_MARGIN_US ? command_us - SKETCH_MARGIN_US : 0;
  return {.cycles_per_ms = 1000,
          .bit_cycles = covered_us / 24,
          .command_cycles = (unsigned(UNIVERSAL_BYTES) + 3) * ByteUs() + SKETCH_COMMAND_US,
          .clock_khz = 0};
}

std::string ArduinoTransport::NoAnswerHint() const {
  return "Check the wiring (Uno D10 to RST, D11 to MOSI, D12 to MISO, D13 to SCK, and GND), the "
         "target's power and its crystal; an ArduinoISP from before 2015 drives RST active low: "
         "load the sketch of a current Arduino IDE.";
}
