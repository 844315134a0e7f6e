// A build without libftdi1: --ftdi is refused with a message that says so.
#include "base/messages.h"
#include "platform/ftdi.h"

bool FtdiSupported() { return false; }

[[noreturn]] static void NoSupport() {
  Fatal(EXIT_SETTINGS,
        "This build of kestrel has no FTDI support: build it where libftdi1 is installed "
        "(Debian: apt-get install libftdi1-dev)\n");
}

FtdiDevice::~FtdiDevice() = default;
void FtdiDevice::Open(const FtdiSelection&) { NoSupport(); }
void FtdiDevice::Configure(uint8_t, uint8_t, unsigned) { NoSupport(); }
void FtdiDevice::Exchange(const uint8_t*, uint8_t*, unsigned) { NoSupport(); }
bool FtdiDevice::Release(uint8_t) { return true; }
