#include "platform/serialport.h"

#include <windows.h>

#include <cstring>

#include "base/messages.h"
#include "platform/clock.h"

struct SerialPort::Handle {
  HANDLE port = INVALID_HANDLE_VALUE;
  DWORD timeout_ms = MAXDWORD;  // the read timeout set last
};

namespace {

// COM5 and \\.\COM5 both name the port; only the second form reaches
// COM10 and above, so every COMn is opened by it.
std::string DeviceName(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0) return path;
  return "\\\\.\\" + path;
}

std::string ErrorText(DWORD error) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  return std::string(text, n);
}

// What to say after "Can't open serial port PATH: ".
std::string OpenFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    default:
      return ErrorText(error);
  }
}

}  // namespace

// Windows sets any rate that the driver takes; the same list as on Linux
// keeps one command line valid on both.
bool SerialPort::BaudSupported(unsigned baud) {
  static const unsigned rates[] = {1200,   2400,   4800,   9600,   19200,  38400,   57600,
                                   115200, 230400, 460800, 500000, 921600, 1000000, 2000000};
  for (unsigned rate : rates) {
    if (rate == baud) return true;
  }
  return false;
}

SerialPort::SerialPort(const std::string& path, unsigned baud)
    : path_(path), handle_(std::make_unique<Handle>()) {
  // No sharing: the port is held exclusively while it is open.
  handle_->port = CreateFileA(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle_->port == INVALID_HANDLE_VALUE) {
    Fatal(EXIT_SETTINGS, "Can't open serial port %s: %s\n", path.c_str(),
          OpenFailure(GetLastError()).c_str());
  }
  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_->port, &dcb)) {
    Fatal(EXIT_SETTINGS, "%s is no serial port: %s\n", path.c_str(),
          ErrorText(GetLastError()).c_str());
  }
  dcb.BaudRate = baud;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(handle_->port, &dcb)) {
    Fatal(EXIT_SETTINGS, "Serial port %s: can't set %u baud: %s\n", path.c_str(), baud,
          ErrorText(GetLastError()).c_str());
  }
  PurgeComm(handle_->port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

SerialPort::~SerialPort() {
  if (handle_->port != INVALID_HANDLE_VALUE) CloseHandle(handle_->port);
}

void SerialPort::PulseDtr() {
  if (!EscapeCommFunction(handle_->port, CLRDTR)) return;
  EscapeCommFunction(handle_->port, CLRRTS);
  WaitSinceNs(MonotonicClockNs(), 50000000);
  EscapeCommFunction(handle_->port, SETDTR);
  EscapeCommFunction(handle_->port, SETRTS);
}

void SerialPort::Lost(const char* what, int error) {
  failed_ = true;
  Fatal(EXIT_SETTINGS, "Serial port %s: %s failed: %s\n", path_.c_str(), what,
        ErrorText(DWORD(error)).c_str());
}

void SerialPort::Write(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle_->port, bytes, DWORD(count), &written, nullptr)) {
      Lost("write", int(GetLastError()));
    }
    bytes += written;
    count -= written;
  }
}

// A read returns as soon as a byte has come, or after timeout_ms with none.
size_t SerialPort::Read(uint8_t* bytes, size_t count, unsigned timeout_ms) {
  if (handle_->timeout_ms != timeout_ms) {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = timeout_ms ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutConstant = timeout_ms;
    if (!SetCommTimeouts(handle_->port, &timeouts)) Lost("read", int(GetLastError()));
    handle_->timeout_ms = timeout_ms;
  }
  size_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!ReadFile(handle_->port, bytes + done, DWORD(count - done), &n, nullptr)) {
      Lost("read", int(GetLastError()));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void SerialPort::Discard() { PurgeComm(handle_->port, PURGE_RXCLEAR); }
