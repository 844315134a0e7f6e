#include "platform/spidevice.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/messages.h"
#include "platform/gpiolines.h"

namespace {

// What to do when the device cannot be opened, by the system's error.
std::string OpenAdvice(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: {
      const std::vector<std::string> devices = ListDeviceNodes("/dev", "spidev");
      if (devices.empty()) {
        return "No spidev device exists: the kernel lacks spidev or SPI is off (on a "
               "Raspberry Pi, dtparam=spi=on in config.txt; elsewhere modprobe spidev).\n";
      }
      return "The spidev devices here: " + JoinNames(devices) + ".\n";
    }
    case EACCES:
    case EPERM:
      return "Join the spi group (then log in again), or install the udev rule that the "
             "README gives.\n";
    default:
      return "";
  }
}

}  // namespace

// Without blocking, so that a FIFO named by mistake cannot hang the run. A
// run error in here closes the device as it leaves.
SpiDevice::SpiDevice(const std::string& path, uint32_t speed_hz, uint8_t mode)
    : path_(path), fd_(open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK)) {
  if (fd_.Get() < 0) {
    const int error = errno;
    Fatal(EXIT_SETTINGS, "Can't open spidev device %s: %s\n%s", path_.c_str(), strerror(error),
          OpenAdvice(error).c_str());
  }
  if (!IsDevice(fd_.Get())) {
    Fatal(EXIT_SETTINGS, "%s is no spidev device: not a device\n", path_.c_str());
  }
  Setup(speed_hz, mode);
}

void SpiDevice::Ioctl(unsigned long request, void* arg, const char* name) {
  if (ioctl(fd_.Get(), request, arg) != 0) {
    Fatal(EXIT_SETTINGS, "spidev device %s: %s failed: %s\n", path_.c_str(), name, strerror(errno));
  }
}

void SpiDevice::Setup(uint32_t speed_hz, uint8_t mode) {
  Ioctl(SPI_IOC_RD_MODE, &old_mode_, "SPI_IOC_RD_MODE");
  Ioctl(SPI_IOC_WR_MODE, &mode, "SPI_IOC_WR_MODE");
  uint8_t bits = 8;
  Ioctl(SPI_IOC_WR_BITS_PER_WORD, &bits, "SPI_IOC_WR_BITS_PER_WORD");
  uint8_t lsb_first = 0;
  Ioctl(SPI_IOC_WR_LSB_FIRST, &lsb_first, "SPI_IOC_WR_LSB_FIRST");
  uint32_t speed = speed_hz;
  Ioctl(SPI_IOC_WR_MAX_SPEED_HZ, &speed, "SPI_IOC_WR_MAX_SPEED_HZ");
  Ioctl(SPI_IOC_RD_MAX_SPEED_HZ, &speed, "SPI_IOC_RD_MAX_SPEED_HZ");
  if (speed == 0) {
    Fatal(EXIT_SETTINGS, "spidev device %s: the driver gives no clock speed\n", path_.c_str());
  }
  // A driver that answered more than was asked would clock the chip too fast.
  speed_hz_ = speed < speed_hz ? speed : speed_hz;
}

void SpiDevice::Transfer(const uint8_t* tx, uint8_t* rx, unsigned count) {
  KASSERT(count <= MAX_TRANSFER);
  spi_ioc_transfer transfer = {};
  transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
  transfer.rx_buf = reinterpret_cast<uintptr_t>(rx);
  transfer.len = count;
  transfer.speed_hz = speed_hz_;
  transfer.bits_per_word = 8;
  if (ioctl(fd_.Get(), SPI_IOC_MESSAGE(1), &transfer) < 0) {
    Fatal(EXIT_SETTINGS, "spidev device %s: SPI_IOC_MESSAGE failed: %s\n", path_.c_str(),
          strerror(errno));
  }
}

void SpiDevice::SetMode(uint8_t mode) { Ioctl(SPI_IOC_WR_MODE, &mode, "SPI_IOC_WR_MODE"); }

bool SpiDevice::Release() {
  if (fd_.Get() < 0) return true;
  const UniqueFd fd = std::move(fd_);
  const bool restored = ioctl(fd.Get(), SPI_IOC_WR_MODE, &old_mode_) == 0;
  if (!restored) {
    printf("spidev device %s: restoring its mode failed: %s\n", path_.c_str(), strerror(errno));
  }
  return restored;
}
