// USBasp boards (USB 16C0:05DC, "www.fischl.de" / "USBasp"): which board to
// open, and the one class through which kestrel sends it vendor requests.
// The board's own firmware drives the target's lines; the host only asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t USBASP_VENDOR = 0x16C0;
constexpr uint16_t USBASP_PRODUCT = 0x05DC;

// The vendor requests that kestrel sends (bRequest).
enum UsbaspRequest : uint8_t {
  USBASP_CONNECT = 1,
  USBASP_DISCONNECT = 2,
  USBASP_TRANSMIT = 3,
  USBASP_ENABLEPROG = 5,
  USBASP_SETISPSCK = 10,
  USBASP_GETCAPABILITIES = 127,
};

// The request's name in messages ("transmit").
const char* UsbaspRequestName(UsbaspRequest request);

// One board found on the bus.
struct UsbaspFound {
  unsigned bus;
  unsigned address;
  uint16_t version;    // bcdDevice: the firmware's release
  std::string serial;  // empty where the firmware has none
};

// The refusal when several boards are found and none is named: one line per
// board, and how to name one.
std::string UsbaspChoiceText(const std::vector<UsbaspFound>& found);

// Reads the SERIAL text of --usbasp (empty for --usbasp alone). Returns false
// with error set to what is wrong with it.
bool ParseUsbaspSerial(const std::string& text, std::string* error);

// True when this build has USB access (libusb-1.0). Without it,
// UsbaspDevice::Open ends the run with exit code 70 and says so.
bool UsbaspSupported();

#include "platform/usbapi.h"

// One opened USBasp. Every failure ends the run with exit code 70 and a
// message that names the board and the USB error; after a failed transfer
// the board counts as lost and only Close touches it again.
class UsbaspDevice {
 public:
  UsbaspDevice() = default;
  ~UsbaspDevice();
  UsbaspDevice(const UsbaspDevice&) = delete;
  UsbaspDevice& operator=(const UsbaspDevice&) = delete;

  // Finds and opens the only board, or the one with this serial number.
  void Open(const std::string& serial);
  // One vendor request with its four parameter bytes; returns how many reply
  // bytes (at most size) came back.
  unsigned Request(UsbaspRequest request, const uint8_t params[4], uint8_t* reply, unsigned size);
  // Sends DISCONNECT (the firmware hands the lines back) and closes the
  // board. A failure is printed, never raised (the destructor calls it too);
  // false when the lines were not handed back: that failed, or the board had
  // stopped answering before. Does nothing when no board is open.
  [[nodiscard]] bool Release();

  bool IsOpen() const { return handle_ != nullptr; }
  bool Lost() const { return lost_; }
  uint16_t Version() const { return version_; }
  const std::string& Name() const { return name_; }
  // Control transfers so far (for the benchmark and the tests).
  unsigned long Transfers() const { return transfers_; }

 private:
  [[noreturn]] void Failed(UsbaspRequest request, int code);
  void Close();
  std::vector<UsbaspFound> Find(const std::string& serial);

  UsbApi api_{};
  void* library_ = nullptr;  // the loaded library, where it is loaded
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  std::string name_;
  uint16_t version_ = 0;
  bool lost_ = false;
  unsigned long transfers_ = 0;
};
