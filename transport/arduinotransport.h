// An Arduino running the ArduinoISP sketch, on a serial port: the sketch
// speaks STK500 version 1 and owns the chip's RST, SCK, MOSI and MISO lines
// (D10 to D13 of an Uno). Each 4-byte chip command goes to it as one
// universal command, which answers the fourth byte that MISO gave; several
// are kept in flight, as many as the sketch's receive buffer holds. The
// sketch has no page commands for these chips, so the chip layer reads and
// writes byte by byte.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/serialport.h"
#include "transport/transport.h"

struct ArduinoSettings {
  std::string port;       // /dev/ttyACM0, COM5
  unsigned baud = 19200;  // the sketch's own rate unless it was built with another
};

// The value of --arduino= (without the option's name): PORT or PORT:BAUD.
// A port whose name holds a colon (a /dev/serial/by-path name) is taken
// whole unless digits follow its last colon. Returns false with error set
// for a message of the form "--arduino=TEXT: ERROR".
bool ParseArduinoOption(const std::string& text, ArduinoSettings* settings, std::string* error);

// The stock sketch clocks SCK at 125 kHz on a 16 MHz or 8 MHz board; the chip
// takes SCK below a sixteenth of its clock.
constexpr unsigned ARDUINO_SCK_KHZ = 125;

class ArduinoTransport : public Transport {
 public:
  // Opens the port, resets the board and waits for the sketch: get in sync
  // (with retries, for the board's boot and the sketch's start), check the
  // sign-on and read the version. device_code is what the sketch is told of
  // the chip: 0xE0 and above make it drive RST active high. A port without
  // the sketch ends the run with exit code 70.
  ArduinoTransport(const ArduinoSettings& settings, uint8_t device_code);

  // Sets the device and enters the sketch's programming mode: it drives RST
  // active with SCK low and sends the programming enable itself.
  void On() override;
  // Leaves programming mode: the sketch makes RST inactive and its lines
  // inputs, so that the chip runs. A sketch that no longer answers is told
  // of and fails the run.
  void Off() override;
  // The sketch owns RST: leaving programming mode makes it inactive, entering
  // it again makes it active and sends the programming enable.
  void ResetPulse(uint32_t us) override;

  // A 4-byte command as one universal command; only its fourth byte's
  // answer comes back, the answers to the first three read 0. A command
  // whose answer is wanted waits for it (and for all in flight before it);
  // one without joins those in flight.
  void Command(const uint8_t* out, unsigned count, uint8_t* answer, unsigned answered) override;
  void CommandLater(const uint8_t* out, unsigned count, uint8_t* answer,
                    unsigned answered) override;
  void Sync() override { Drain(); }
  unsigned BatchSize() const override { return 64; }

  void Wait(uint32_t us) override;
  TransportPace Pace() const override;
  std::string NoAnswerHint() const override;

 private:
  // A universal command sent and not yet answered; answer is where its
  // fourth byte goes, or null.
  struct InFlight {
    uint8_t* answer;
  };
  void Connect();
  bool TrySync(unsigned timeout_ms);
  void Identify();
  void Request(const uint8_t* bytes, size_t count, const char* what);
  void ReadOldest();
  void Drain();
  [[noreturn]] void Broken(const char* what);
  unsigned ByteUs() const;

  const ArduinoSettings settings_;
  const uint8_t device_code_;
  SerialPort port_;
  std::deque<InFlight> in_flight_;
  bool on_ = false;
  bool broken_ = false;  // the sketch lost or gone: nothing more is sent
  unsigned version_major_ = 0, version_minor_ = 0;
};
