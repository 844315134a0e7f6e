// The USBasp through libusb-1.0, linked on Linux and loaded on Windows.
#include <cstdio>

#include "base/messages.h"
#include "platform/usbapi.h"
#include "platform/usbasp.h"

namespace {

// Every request is vendor, device, IN (0xC0); a board that takes longer than this
// to answer (the slowest ENABLEPROG walks every SCK setting) is taken as lost.
constexpr uint8_t REQUEST_TYPE = 0xC0;
constexpr unsigned TIMEOUT_MS = 5000;

const char* OpenAdvice(int code) {
  switch (code) {
    case USB_ERROR_ACCESS:
      return "Permission denied? Install the udev rule that the README gives "
             "(/etc/udev/rules.d/60-kestrel-usbasp.rules), then plug the board in again, or "
             "run as root.\n";
    case USB_ERROR_NOT_SUPPORTED:
    case USB_ERROR_NOT_FOUND:
      // On Windows: no driver that libusb can use holds the board.
      return "Give the USBasp the WinUSB driver with Zadig (https://zadig.akeo.ie), then plug "
             "it in again.\n";
    default:
      return "";
  }
}

}  // namespace

bool UsbaspSupported() { return true; }

UsbaspDevice::~UsbaspDevice() { static_cast<void>(Release()); }

std::vector<UsbaspFound> UsbaspDevice::Find(const std::string& serial) {
  libusb_device** list = nullptr;
  const ptrdiff_t count = api_.get_device_list(context_, &list);
  if (count < 0) {
    Fatal(EXIT_SETTINGS, "Can't list the USB devices: %s\n",
          api_.strerror(static_cast<int>(count)));
  }
  std::vector<UsbaspFound> found;
  int denied = 0;  // the code of a board whose serial number could not be read
  for (ptrdiff_t i = 0; i < count; ++i) {
    UsbDeviceDescriptor descriptor;
    if (api_.get_device_descriptor(list[i], &descriptor) != 0) continue;
    if (descriptor.idVendor != USBASP_VENDOR || descriptor.idProduct != USBASP_PRODUCT) continue;
    UsbaspFound board = {.bus = api_.get_bus_number(list[i]),
                         .address = api_.get_device_address(list[i]),
                         .version = descriptor.bcdDevice,
                         .serial = ""};
    if (descriptor.iSerialNumber != 0) {
      libusb_device_handle* handle = nullptr;
      int code = api_.open(list[i], &handle);
      if (code == 0) {
        unsigned char text[128];
        code =
            api_.get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text);
        if (code >= 0) board.serial.assign(reinterpret_cast<char*>(text), size_t(code));
        api_.close(handle);
      }
      if (code < 0) denied = code;
    }
    if (!serial.empty() && board.serial != serial) continue;
    found.push_back(board);
  }
  api_.free_device_list(list, 1);
  // A board that could not be asked may be the one meant: that is an error,
  // not "none found".
  if (found.empty() && denied) {
    Fatal(EXIT_SETTINGS, "Can't read the serial number of a USBasp: %s\n%s", api_.strerror(denied),
          OpenAdvice(denied));
  }
  return found;
}

void UsbaspDevice::Open(const std::string& serial) {
  library_ = LoadUsbApi(&api_);
  if (api_.init(&context_) != 0) {
    context_ = nullptr;
    Fatal(EXIT_SETTINGS, "Can't start USB access (libusb-1.0)\n");
  }
  const std::vector<UsbaspFound> found = Find(serial);
  if (found.empty()) {
    if (serial.empty()) {
      Fatal(EXIT_SETTINGS, "No USBasp found (looked for USB 16C0:05DC): is it plugged in?\n");
    }
    Fatal(EXIT_SETTINGS, "No USBasp with serial number %s found\n", serial.c_str());
  }
  if (found.size() > 1) Fatal(EXIT_SETTINGS, "%s", UsbaspChoiceText(found).c_str());
  const UsbaspFound& board = found[0];
  char name[200];
  snprintf(name, sizeof name, "bus %03u device %03u%s%s", board.bus, board.address,
           board.serial.empty() ? "" : " serial ", board.serial.c_str());
  name_ = name;
  version_ = board.version;
  libusb_device** list = nullptr;
  const ptrdiff_t count = api_.get_device_list(context_, &list);
  int code = USB_ERROR_NO_DEVICE;
  for (ptrdiff_t i = 0; i < count; ++i) {
    if (api_.get_bus_number(list[i]) == board.bus &&
        api_.get_device_address(list[i]) == board.address) {
      code = api_.open(list[i], &handle_);
      break;
    }
  }
  if (count >= 0) api_.free_device_list(list, 1);
  if (code != 0) {
    handle_ = nullptr;
    Fatal(EXIT_SETTINGS, "Can't open the USBasp %s: %s\n%s", name_.c_str(), api_.strerror(code),
          OpenAdvice(code));
  }
}

void UsbaspDevice::Failed(UsbaspRequest request, int code) {
  lost_ = true;
  Fatal(EXIT_SETTINGS, "USBasp %s: %s failed: %s%s\n", name_.c_str(), UsbaspRequestName(request),
        api_.strerror(code), code == USB_ERROR_NO_DEVICE ? ": was it unplugged?" : "");
}

unsigned UsbaspDevice::Request(UsbaspRequest request, const uint8_t params[4], uint8_t* reply,
                               unsigned size) {
  KASSERT(handle_ && !lost_);
  ++transfers_;
  uint8_t none[1];
  const int code = api_.control_transfer(
      handle_, REQUEST_TYPE, request, static_cast<uint16_t>(params[1] << 8 | params[0]),
      static_cast<uint16_t>(params[3] << 8 | params[2]), size ? reply : none,
      static_cast<uint16_t>(size), TIMEOUT_MS);
  if (code < 0) Failed(request, code);
  return static_cast<unsigned>(code);
}

bool UsbaspDevice::Release() {
  if (!handle_) {
    Close();
    return true;
  }
  bool released = !lost_;
  if (released) {
    ++transfers_;
    uint8_t none[1];
    const int code =
        api_.control_transfer(handle_, REQUEST_TYPE, USBASP_DISCONNECT, 0, 0, none, 0, TIMEOUT_MS);
    if (code != 0) {
      printf("USBasp %s: disconnect failed: %s\n", name_.c_str(),
             code < 0 ? api_.strerror(code) : "an answer where none is due");
      released = false;
    }
  }
  Close();
  return released;
}

void UsbaspDevice::Close() {
  if (handle_) api_.close(handle_);
  if (context_) api_.exit(context_);
  UnloadUsbApi(library_);
  handle_ = nullptr;
  context_ = nullptr;
  library_ = nullptr;
  lost_ = false;
}
