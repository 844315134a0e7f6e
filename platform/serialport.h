// A serial port (a USB serial adapter, an Arduino's own USB port): raw bytes
// at a baud rate, 8 data bits, no parity, one stop bit, no handshake. The
// port is held exclusively while it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class SerialPort {
 public:
  // Opens the port at baud and sets the line up. Ends the run with exit code
  // 70 and a message that names the port: a port that does not exist, no
  // permission (on Linux the dialout group), a port that another program
  // holds, a device that is no serial port, a rate it refuses.
  SerialPort(const std::string& path, unsigned baud);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Whether the port can be set to baud (the rates of the operating system).
  static bool BaudSupported(unsigned baud);

  // Drops DTR and RTS for a moment and raises them again: the reset of a
  // board that takes it from DTR. A line without modem control lines (a
  // pseudo-terminal) is left as it is.
  void PulseDtr();

  // Sends all count bytes. A port that fails (the board unplugged) ends the
  // run with exit code 70.
  void Write(const uint8_t* bytes, size_t count);
  // Reads up to count bytes, waiting at most timeout_ms for each; returns
  // how many came. A port that fails ends the run with exit code 70.
  size_t Read(uint8_t* bytes, size_t count, unsigned timeout_ms);
  // Drops whatever has arrived and not been read.
  void Discard();

  // Whether a read or write has failed: nothing more should be tried.
  bool Failed() const { return failed_; }
  const std::string& Path() const { return path_; }

 private:
  struct Handle;
  [[noreturn]] void Lost(const char* what, int error);

  std::string path_;
  std::unique_ptr<Handle> handle_;
  bool failed_ = false;
};
