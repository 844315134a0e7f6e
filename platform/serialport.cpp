#include "platform/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "platform/clock.h"
#include "platform/uniquefd.h"

struct SerialPort::Handle {
  UniqueFd fd;
  bool exclusive = false;  // TIOCEXCL set, to be cleared at the close
};

namespace {

struct BaudRate {
  unsigned baud;
  speed_t speed;
};

const BaudRate baud_rates[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},     {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},   {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000}, {921600, B921600},
    {1000000, B1000000}, {2000000, B2000000},
};

const BaudRate* FindBaud(unsigned baud) {
  for (const BaudRate& rate : baud_rates) {
    if (rate.baud == baud) return &rate;
  }
  return nullptr;
}

// What to say after "Can't open serial port PATH: ".
std::string OpenFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such port";
    case EACCES:
    case EPERM:
      return "permission denied (join the dialout group: sudo usermod -aG dialout $USER, then "
             "log in again)";
    case EBUSY:
    case EWOULDBLOCK:
      return "in use by another program";
    default:
      return strerror(error);
  }
}

}  // namespace

bool SerialPort::BaudSupported(unsigned baud) { return FindBaud(baud) != nullptr; }

// Opened without waiting for a carrier, then set raw: 8N1, no handshake, the
// modem lines ignored, reads that return what has come.
SerialPort::SerialPort(const std::string& path, unsigned baud)
    : path_(path), handle_(std::make_unique<Handle>()) {
  const BaudRate* rate = FindBaud(baud);
  if (!rate) Fatal(EXIT_SETTINGS, "Serial port %s: no rate of %u baud\n", path.c_str(), baud);
  handle_->fd = UniqueFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const int fd = handle_->fd.Get();
  if (fd < 0) {
    const int error = errno;
    Fatal(EXIT_SETTINGS, "Can't open serial port %s: %s\n", path.c_str(),
          OpenFailure(error).c_str());
  }
  termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    Fatal(EXIT_SETTINGS, "%s is no serial port: %s\n", path.c_str(), strerror(errno));
  }
  // Another program that holds the port (and keeps to the lock) is told apart
  // from one that merely has it open; TIOCEXCL then keeps new opens out.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Fatal(EXIT_SETTINGS, "Can't open serial port %s: %s\n", path.c_str(),
          OpenFailure(EBUSY).c_str());
  }
  handle_->exclusive = ioctl(fd, TIOCEXCL) == 0;
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, rate->speed) != 0 || cfsetospeed(&tio, rate->speed) != 0 ||
      tcsetattr(fd, TCSANOW, &tio) != 0) {
    Fatal(EXIT_SETTINGS, "Serial port %s: can't set %u baud: %s\n", path.c_str(), baud,
          strerror(errno));
  }
  tcflush(fd, TCIOFLUSH);
}

SerialPort::~SerialPort() {
  if (handle_->exclusive) ioctl(handle_->fd.Get(), TIOCNXCL);
}

void SerialPort::PulseDtr() {
  const int fd = handle_->fd.Get();
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) != 0) return;
  WaitSinceNs(MonotonicClockNs(), 50000000);
  ioctl(fd, TIOCMBIS, &lines);
}

void SerialPort::Lost(const char* what, int error) {
  failed_ = true;
  Fatal(EXIT_SETTINGS, "Serial port %s: %s failed: %s\n", path_.c_str(), what, strerror(error));
}

void SerialPort::Write(const uint8_t* bytes, size_t count) {
  const int fd = handle_->fd.Get();
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) Lost("write", errno);
    pollfd ready = {.fd = fd, .events = POLLOUT, .revents = 0};
    if (poll(&ready, 1, 1000) < 0 && errno != EINTR) Lost("write", errno);
    if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) Lost("write", EIO);
  }
}

size_t SerialPort::Read(uint8_t* bytes, size_t count, unsigned timeout_ms) {
  const int fd = handle_->fd.Get();
  size_t done = 0;
  while (done < count) {
    pollfd ready = {.fd = fd, .events = POLLIN, .revents = 0};
    const int events = poll(&ready, 1, int(timeout_ms));
    if (events < 0) {
      if (errno == EINTR) continue;
      Lost("read", errno);
    }
    if (events == 0) break;
    const ssize_t n = read(fd, bytes + done, count - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // A USB serial adapter that is unplugged reads as the end of the file.
      Lost("read", n == 0 ? EIO : errno);
    }
  }
  return done;
}

void SerialPort::Discard() {
  uint8_t bytes[256];
  while (Read(bytes, sizeof bytes, 0) == sizeof bytes) {
  }
}
