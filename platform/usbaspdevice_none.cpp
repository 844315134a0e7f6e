// A build without libusb-1.0: --usbasp is refused with a message that says so.
#include "base/messages.h"
#include "platform/usbasp.h"

bool UsbaspSupported() { return false; }

UsbaspDevice::~UsbaspDevice() = default;

void UsbaspDevice::Open(const std::string&) {
  Fatal(EXIT_SETTINGS,
        "This build of kestrel has no USBasp support: build it where libusb-1.0 is installed "
        "(Debian: apt-get install libusb-1.0-0-dev)\n");
}

unsigned UsbaspDevice::Request(UsbaspRequest, const uint8_t*, uint8_t*, unsigned) { return 0; }
bool UsbaspDevice::Release() { return true; }
void UsbaspDevice::Close() {}
