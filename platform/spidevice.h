// A Linux hardware SPI device (/dev/spidevB.C): mode 0 or 1, 8 bits a word,
// most significant bit first, full duplex transfers with SPI_IOC_MESSAGE.
#pragma once

#include <cstdint>
#include <string>

#include "platform/uniquefd.h"

class SpiDevice {
 public:
  // The longest transfer of one message: spidev's default buffer.
  static constexpr unsigned MAX_TRANSFER = 4096;

  // Opens the device and sets it up at speed_hz at most. Ends the run with
  // exit code 70 and a message that names the device and says what to do:
  // a device that does not exist (with those that do, or what enables
  // spidev), no permission, a setting the driver refuses.
  SpiDevice(const std::string& path, uint32_t speed_hz, uint8_t mode = 0);
  ~SpiDevice() { static_cast<void>(Release()); }
  SpiDevice(const SpiDevice&) = delete;
  SpiDevice& operator=(const SpiDevice&) = delete;

  // Sets the SPI mode (0 or 1) for the transfers that follow.
  void SetMode(uint8_t mode);

  // The clock the driver gives: at most what was asked.
  uint32_t SpeedHz() const { return speed_hz_; }

  // Sends count bytes (at most MAX_TRANSFER) of tx and, where rx is not
  // null, puts the bytes that came back there; rx may be tx.
  void Transfer(const uint8_t* tx, uint8_t* rx, unsigned count);

  // Gives the device its mode back and closes it; never ends the run. A
  // failure is printed; false then. Nothing to do once released.
  [[nodiscard]] bool Release();

  const std::string& Path() const { return path_; }

 private:
  void Setup(uint32_t speed_hz, uint8_t mode);
  void Ioctl(unsigned long request, void* arg, const char* name);

  std::string path_;
  UniqueFd fd_;
  uint8_t old_mode_ = 0;
  uint32_t speed_hz_ = 0;
};
